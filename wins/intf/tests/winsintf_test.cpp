// The winsif manager routines over a scratch name database and the name handling: the guards,
// status and statistics, the control operations, the record operations with their rows checked
// in the database, the listings, the browser-name cache and the static load's deletion.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "core/alloc.h"
#include "core/netbios.h"
#include "intfkit.h"
#include "testsupport/support.h"
#include "wins/winsprs.h"

namespace {

using namespace winsif;
using intfkit::on_thread;
using nmskit::ip;

// Answer of check_caller, which SetUp installs as the caller check. A test sets it to 0 to play a
// refused caller.
int Allowed = 1;
int check_caller() {
    return Allowed;
}

const uint32_t A = 0x0A000001, B = 0x0A000002, C = 0x0A000003;

// Builds a 16-byte name as it travels: up to 15 characters, padded with spaces, and the suffix in
// byte 15. "GUARDED" fills bytes 0 to 6, spaces fill 7 to 14, and byte 15 is 0x20. Longer names
// are cut at 15 characters.
std::vector<uint8_t> wire(const char *name, uint8_t suffix = 0x20) {
    std::vector<uint8_t> v(16, ' ');
    memcpy(v.data(), name, strlen(name) < 15 ? strlen(name) : 15);
    v[15] = suffix;
    return v;
}

// Gives each test a started database whose one owner, 0, is this server at address A, with no rows
// and no partners, and a caller check that obeys Allowed. The hooks and the configuration are
// globals, so TearDown puts the hooks back even when an ASSERT has left the test body early.
class WinsIntf : public nmskit::Served {
protected:
    void SetUp() override {
        nmskit::Served::SetUp();
        Allowed = 1;
        WinsIntfCheckCaller = check_caller;
        WinsLocalAddress = WinsAddress{4, A, 0};
        start({{0, A}}, {});
        // With this set, triggers for partners outside the configured lists are refused;
        // TriggersAndRanges switches it per case.
        WinsCnf.RplOnlyWCnfPnrs = 1;
        WinsCnf.PullPartners = nullptr;
        WinsCnf.PushPartners = nullptr;
        WinsCnf.PullPartnerCount = 0;
        // Cleared after the start, so a test counts just the requests and loads it causes itself.
        intfkit::fakes = intfkit::Fakes{};
        intf_browser_reset();
    }
    void TearDown() override {
        intf_browser_reset();
        WinsIntfCheckCaller = sec_check_caller;
        WinsIntfBeforeDelete = nullptr;
        WinsIntfClock = saved_clock;
        nmskit::Served::TearDown();
    }

    // A record action on its own thread; the record after it.
    uint32_t act(WINSINTF_RECORD_ACTION_T *r) {
        // The routine takes a pointer to the record pointer, and here that is the address of the
        // parameter r. A pointer replaced by the routine would not reach the caller, so the tests
        // read the answers from the record they passed.
        return on_thread([&] { return intf_record_action(&r); });
    }
    // Prepares a record for one command. pName points into the caller's vector, which must outlive
    // the record and must not be resized meanwhile. The node type starts as 3, so a test that
    // cares about it sets its own.
    WINSINTF_RECORD_ACTION_T rec(uint32_t cmd, std::vector<uint8_t> &name, uint32_t type = 0,
                                 uint32_t address = 0) {
        WINSINTF_RECORD_ACTION_T r{};
        r.Cmd_e = cmd;
        r.pName = name.data();
        r.NameLen = uint32_t(name.size());
        r.TypOfRec_e = type;
        r.Add = {0, 4, address};
        r.NodeTyp = 3;
        return r;
    }
    // The stored row of a wire name.
    bool stored_row(const std::vector<uint8_t> &name, NmsDbRow *out) {
        // Works on a copy because the conversion to stored form changes the bytes in place. The
        // NUL is added first and counts in the key: a 16-byte wire name is looked up with keylen
        // 17.
        std::vector<uint8_t> s(name);
        s.push_back(0);
        NmsDbToStoredName(s.data(), uint32_t(s.size()));
        NmsDbRow like{};
        like.keylen = uint32_t(s.size());
        memcpy(like.name, s.data(), s.size());
        return row(like, out);
    }
    // Initialized when the fixture object is built, before SetUp and the test body, so it holds
    // the clock in force before a test replaces it.
    uint32_t (*saved_clock)(void) = WinsIntfClock;
};

// ---- Guards -------------------------------------------------------------------------------------

TEST_F(WinsIntf, GuardsRefuseBeforeActing) {
    WINSINTF_RESULTS_T results{};
    WINSINTF_RESULTS_NEW_T fresh{};
    WINSINTF_RECS_T recs{};
    WINSINTF_ADD_T me{0, 4, A};
    WINSINTF_BROWSER_NAMES_T names{};
    char name[20] = "0123456789abcdef";
    auto n = wire("GUARDED");
    WINSINTF_RECORD_ACTION_T r = rec(0, n, 0, B);
    // One routine and the guards it must have. access expects a refusal of the caller, ready a
    // refusal while the server starts, not_terminating a refusal while it ends. With access false
    // the call must not be denied; with either of the other two false that state is simply not
    // tried.
    struct Case {
        const char *op;
        std::function<uint32_t()> call;
        bool access, ready, not_terminating;
    };
    // Some calls carry arguments that are refused by themselves, such as PullRange with minimum 2
    // above maximum 1. Expecting access denied for them shows that the caller is checked before
    // the arguments.
    std::vector<Case> cases = {
        {"RecordAction", [&] { return act(&r); }, true, true, false},
        {"Status", [&] { return intf_status(1, &results); }, true, true, false},
        {"Trigger", [&] { return intf_trigger(&me, 0); }, true, true, false},
        {"StaticInit", [&] { return intf_static_init("/nonexistent", 0); }, true, false, false},
        {"Scavenging", [&] { return intf_scavenge(); }, true, false, true},
        {"GetDbRecs", [&] { return on_thread([&] { return intf_get_db_recs(&me, 0, 0, &recs); }); },
         true, false, true},
        {"Backup", [&] { return intf_backup_op("/nonexistent", 0); }, true, true, false},
        {"DelDbRecs", [&] { return on_thread([&] { return intf_del_db_recs(&me, 5, 6); }); }, true,
         false, true},
        {"PullRange", [&] { return intf_pull_range(&me, &me, 2, 1); }, true, false, false},
        {"SetPriorityClass", [&] { return intf_set_priority(1); }, true, false, false},
        {"ResetCounters", [&] { return intf_reset_counters(); }, true, false, false},
        {"WorkerThdUpd", [&] { return intf_worker_update(2); }, true, true, false},
        {"GetNameAndAdd", [&] { return intf_name_and_address(&me, name); }, true, false, false},
        {"DeleteWins", [&] { return intf_delete_wins(&me); }, true, false, true},
        {"GetDbRecsByName",
         [&] {
             return on_thread(
                 [&] { return intf_get_db_recs_by_name(nullptr, 0, nullptr, 0, 1, 0, &recs); });
         },
         true, false, true},
        {"StatusNew", [&] { return intf_status_new(1, &fresh); }, true, true, false},
        {"BrowserNames", [&] { return on_thread([&] { return intf_browser_names(&names); }); },
         false, false, true},
        {"SetFlags", [&] { return intf_set_flags(1); }, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        Allowed = 0;
        uint32_t st = c.call();
        if (c.access)
            EXPECT_EQ(st, WINSINTF_ACCESS_DENIED);
        else
            EXPECT_NE(st, WINSINTF_ACCESS_DENIED);
        // BrowserNames has no caller check and can succeed here, and a successful call must be
        // paired with a release. The std::string makes this a comparison of text, not of pointers.
        if (!c.access && c.op == std::string("BrowserNames") && st == 0)
            intf_browser_release();
        Allowed = 1;
        if (c.ready) {
            NmsSetServerState(WINS_SERVER_STARTING);
            EXPECT_EQ(c.call(), WINSINTF_FAILURE) << "while starting";
        }
        if (c.not_terminating) {
            NmsSetServerState(WINS_SERVER_TERMINATING);
            EXPECT_EQ(c.call(), WINSINTF_FAILURE) << "while terminating";
        }
        // The state is global, so it goes back to steady before the next routine is tried.
        NmsSetServerState(WINS_SERVER_STEADY);
    }
    // SetFlags has all three guards off, so it ran once, with the caller refused. The flag being
    // set shows that it acted all the same.
    EXPECT_EQ(WinsIntfFlags, 1u);
    // pInfo starts as a non-null pointer, so finding null afterwards proves that the routine
    // cleared it and did not just leave it alone.
    WINSINTF_BROWSER_NAMES_T old{5, reinterpret_cast<WINSINTF_BROWSER_INFO_T *>(&old)};
    EXPECT_EQ(intf_browser_names_old(&old), WINSINTF_FAILURE);
    EXPECT_EQ(old.pInfo, nullptr);
    // Nothing was registered by the refused call.
    NmsDbRow got;
    // RecordAction was tried twice, once with the caller refused and once while starting. Both
    // must end before a row is written.
    EXPECT_FALSE(stored_row(n, &got));
}

// ---- Status -------------------------------------------------------------------------------------

TEST_F(WinsIntf, StatusCommands) {
    WINSINTF_RESULTS_NEW_T fresh{};
    // Command 0 is refused in the new form, while the older intf_status below accepts it.
    EXPECT_EQ(intf_status_new(0, &fresh), WINSINTF_FAILURE);
    WINSINTF_RESULTS_T results{};
    EXPECT_EQ(intf_status(5, &results), WINSINTF_FAILURE);
    // Command 0: the first entry's owner, this server's counter less one; unknown: refused.
    results.AddVersMaps[0].Add.IPAdd = 0x7F000009;
    EXPECT_EQ(intf_status(0, &results), WINSINTF_FAILURE);
    results.AddVersMaps[0].Add.IPAdd = WinsLocalAddress.IpAddress;
    // Started afresh with a second owner, B, and one replica of its with version 41, so that the
    // two ways of finding the highest version can be told apart.
    start({{1, B}}, {dbkit::replica("REPL", 1, B, 41, 100)}, 7);
    results.AddVersMaps[0].Add.IPAdd = A;
    ASSERT_EQ(intf_status(0, &results), 0u);
    // There are no local rows here, so this server's highest version comes from the version
    // counter, while B's 41 below comes from its row.
    EXPECT_EQ(results.AddVersMaps[0].VersNo, NmsDbGetVersionCounter() - 1);
    results.AddVersMaps[0].Add.IPAdd = B;
    ASSERT_EQ(intf_status(0, &results), 0u);
    EXPECT_EQ(results.AddVersMaps[0].VersNo, 41u);

    WinsCnf.RefreshInterval = 900;
    WinsCnf.PriorityClassHigh = 1;
    ASSERT_EQ(intf_status_new(1, &fresh), 0u);
    ASSERT_EQ(fresh.NoOfOwners, 2u);
    EXPECT_EQ(fresh.pAddVersMaps[0].Add.IPAdd, A);
    EXPECT_EQ(fresh.pAddVersMaps[0].VersNo, NmsDbGetVersionCounter() - 1);
    EXPECT_EQ(fresh.pAddVersMaps[1].Add.IPAdd, B);
    EXPECT_EQ(fresh.pAddVersMaps[1].VersNo, 41u);
    EXPECT_EQ(fresh.Config[0], 900u);
    // PriorityClassHigh is 1 in the configuration but is reported as 128, not as the flag itself.
    EXPECT_EQ(fresh.Config[4], 128u);
    // One less than the worker count is reported. The test for zero keeps the unsigned subtraction
    // from wrapping.
    EXPECT_EQ(fresh.Config[5], NmsWorkerCount() ? NmsWorkerCount() - 1 : 0);
    EXPECT_EQ(fresh.MyMaxVersNo, 0u);
    // The routine allocates this array for its caller. It is freed before fresh is used again,
    // since the next call overwrites the pointer.
    lmfree(fresh.pAddVersMaps);

    // A deleted owner is reported only when every version is asked for.
    NmsDbOwnerEntry e{};
    // The entry is read, changed and written back whole, so that just its state differs.
    ASSERT_TRUE(NmsDbGetOwnerEntry(1, &e));
    e.state = NMSDB_OWNER_DELETED;
    NmsDbPutOwnerEntry(1, &e);
    ASSERT_EQ(intf_status_new(1, &fresh), 0u);
    EXPECT_EQ(fresh.NoOfOwners, 1u);
    lmfree(fresh.pAddVersMaps);
    ASSERT_EQ(intf_status_new(3, &fresh), 0u);
    ASSERT_EQ(fresh.NoOfOwners, 2u);
    // With command 3 the deleted owner shows up with the largest signed 64-bit value in place of
    // its 41.
    EXPECT_EQ(fresh.pAddVersMaps[1].VersNo, 0x7FFFFFFFFFFFFFFFull);
    lmfree(fresh.pAddVersMaps);
    ASSERT_EQ(intf_status(1, &results), 0u);
    EXPECT_EQ(results.NoOfOwners, 1u);
}

TEST_F(WinsIntf, StatisticsAndTheirReset) {
    PartnerRecord partners[2]{};
    partners[0].Address = {4, C, 0};
    partners[0].Replications = 3;
    partners[0].CommFailures = 2;
    // The marker closes the partner list and is not counted: PullPartnerCount is 1 for an array of
    // two.
    partners[1].Address.IpAddress = CNF_END_MARKER;
    WinsCnf.PullPartners = partners;
    WinsCnf.PullPartnerCount = 1;
    NmsStats.UniqueRegistrations = 5;
    NmsStats.QueriesOk = 7;
    NmsStats.QueriesFailed = 2;
    NmsStats.ReleasesOk = 1;
    NmsStats.ReleasesFailed = 4;
    NmsStats.GroupConflicts = 9;
    WINSINTF_RESULTS_NEW_T fresh{};
    ASSERT_EQ(intf_status_new(2, &fresh), 0u);
    const uint32_t *c = fresh.WinsStat.Counters;
    EXPECT_EQ(c[0], 5u);
    // The sums are made for the report from separate counters: 7 + 2 queries give 9 here, and 1 +
    // 4 releases give 5 in slot 7.
    EXPECT_EQ(c[2], 9u) << "queries = successful + failed";
    EXPECT_EQ(c[3], 7u);
    EXPECT_EQ(c[4], 2u);
    EXPECT_EQ(c[7], 5u) << "releases = successful + failed";
    EXPECT_EQ(c[11], 9u);
    ASSERT_EQ(fresh.WinsStat.NoOfPnrs, 1u);
    EXPECT_EQ(fresh.WinsStat.pRplPnrs[0].Add.IPAdd, C);
    EXPECT_EQ(fresh.WinsStat.pRplPnrs[0].NoOfRpls, 3u);
    EXPECT_EQ(fresh.WinsStat.pRplPnrs[0].NoOfCommFails, 2u);
    lmfree(fresh.pAddVersMaps);
    lmfree(fresh.WinsStat.pRplPnrs);
    // partners lives on this function's stack, so the configuration must let go of it before the
    // test returns. It also means the next status has no partner array to free.
    WinsCnf.PullPartners = nullptr;
    WinsCnf.PullPartnerCount = 0;

    EXPECT_EQ(intf_reset_counters(), 0u);
    ASSERT_EQ(intf_status_new(2, &fresh), 0u);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(fresh.WinsStat.Counters[i], 0u) << i;
    // A slot that was never filled would hold year 0, so a recent year shows that the reset wrote
    // the current time.
    EXPECT_GE(fresh.WinsStat.Times[10].wYear, 2024) << "the reset's time slot";
    lmfree(fresh.pAddVersMaps);
}

// ---- Control ------------------------------------------------------------------------------------

TEST_F(WinsIntf, TriggersAndRanges) {
    PartnerRecord pull[2]{}, push[2]{};
    pull[0].Address = {4, B, 0};
    // A value other than zero, so that the pull range request below can be seen to carry it.
    pull[0].Generation = 4;
    pull[1].Address.IpAddress = CNF_END_MARKER;
    push[0].Address = {4, C, 0};
    push[1].Address.IpAddress = CNF_END_MARKER;
    WinsCnf.PullPartners = pull;
    WinsCnf.PushPartners = push;
    WINSINTF_ADD_T b{0, 4, B}, c{0, 4, C}, other{0, 4, 0x0A0000FF};
    // One trigger and its outcome. A status other than 0 expects that nothing is posted, and then
    // kind and temporary are not looked at.
    struct Case {
        const WINSINTF_ADD_T *partner;
        uint32_t type, only_configured, status, kind;
        bool temporary;
    };
    // Type 1 notifies and type 2 propagates, both looked up among the push partners; types 0 and 7
    // both go to the pull side. So C with type 0 is refused although it is a push partner. The
    // unknown address passes just when RplOnlyWCnfPnrs is 0, and then travels in a temporary
    // partner record.
    const Case cases[] = {
        {&b, 0, 1, 0, RPL_KIND_PULL_TRIGGER, false},
        {&c, 1, 1, 0, RPL_KIND_PUSH_NOTIFY, false},
        {&c, 2, 1, 0, RPL_KIND_PUSH_PROPAGATE, false},
        {&c, 0, 1, WINSINTF_NOT_A_PARTNER, 0, false}, // a push partner is no pull partner
        {&other, 7, 1, WINSINTF_NOT_A_PARTNER, 0, false},
        {&other, 7, 0, 0, RPL_KIND_PULL_TRIGGER, true},
    };
    for (const Case &k : cases) {
        // Emptied for each case, since the checks expect exactly one request or none.
        intfkit::fakes.posted.clear();
        WinsCnf.RplOnlyWCnfPnrs = k.only_configured;
        EXPECT_EQ(intf_trigger(k.partner, k.type), k.status) << k.type;
        if (k.status) {
            EXPECT_TRUE(intfkit::fakes.posted.empty());
            continue;
        }
        EXPECT_EQ(intfkit::fakes.posted.size(), 1u);
        if (!intfkit::fakes.posted.empty()) {
            const intfkit::Posted &p = intfkit::fakes.posted[0];
            EXPECT_EQ(p.kind, k.kind);
            EXPECT_EQ(p.temporary, k.temporary);
            // Compared through the copy in Posted, because a temporary record has been freed by
            // the time the trigger returns.
            EXPECT_EQ(p.partner.IpAddress, k.partner->IPAdd);
        }
    }
    WinsCnf.RplOnlyWCnfPnrs = 1;
    intfkit::fakes.posted.clear();
    // Refused for minimum 5 above maximum 4; the next call has a good range but a partner that is
    // not configured. Neither may post anything.
    EXPECT_EQ(intf_pull_range(&b, &c, 5, 4), WINSINTF_FAILURE);
    EXPECT_EQ(intf_pull_range(&other, &c, 1, 4), WINSINTF_FAILURE);
    EXPECT_TRUE(intfkit::fakes.posted.empty());
    ASSERT_EQ(intf_pull_range(&b, &c, 4, 9), 0u);
    ASSERT_EQ(intfkit::fakes.posted.size(), 1u);
    const intfkit::Posted &p = intfkit::fakes.posted[0];
    EXPECT_EQ(p.kind, RPL_KIND_PULL_RANGE);
    // The request points at the configured record itself, not at a copy.
    EXPECT_EQ(p.range.Partner, &pull[0]);
    EXPECT_EQ(p.range.Owner.IpAddress, C);
    EXPECT_EQ(p.range.Minimum, 4u);
    EXPECT_EQ(p.range.Maximum, 9u);
    // The second context is no address: the generation number 4 is carried in the pointer's value.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.context2), 4u) << "the partner's generation";
    // pull and push are locals, so the globals must not keep pointing at them.
    WinsCnf.PullPartners = WinsCnf.PushPartners = nullptr;
}

TEST_F(WinsIntf, WorkerCountAndTuning) {
    // Counts of 0 and 40 are refused, and the 5 below is accepted and written to the
    // configuration.
    EXPECT_EQ(intf_worker_update(0), WINSINTF_FAILURE);
    EXPECT_EQ(intf_worker_update(40), WINSINTF_FAILURE);
    EXPECT_EQ(intf_set_priority(1), WINSINTF_FAILURE);
    uint32_t before = WinsCnf.NoOfWrkThds;
    EXPECT_EQ(intf_worker_update(5), 0u);
    EXPECT_EQ(WinsCnf.NoOfWrkThds, 5u);
    // WinsCnf outlives this test and SetUp does not reset the thread count, so it is put back by
    // hand.
    WinsCnf.NoOfWrkThds = before;
}

// The name goes only into a string with room for it; the address is this server's.
TEST_F(WinsIntf, NameAndAddress) {
    // Without a name there is nothing to compare, and own.size() - 1 would wrap for an empty one.
    if (!getozkname() || !*getozkname())
        GTEST_SKIP() << "no server name";
    std::string own = getozkname();
    WINSINTF_ADD_T a{};
    // One byte short of the name and its NUL.
    std::string small(own.size() - 1, 'a');
    // The room is judged by the length of the string passed in. A name of 8 characters needs 9
    // bytes, and a string of 7 with its NUL offers 8, so the call fails and the string stays as it
    // was.
    EXPECT_EQ(intf_name_and_address(&a, small.data()), WINSINTF_FAILURE);
    EXPECT_EQ(small, std::string(own.size() - 1, 'a'));
    // Sixteen characters and a NUL offer 17 bytes. The comparison as a string below also proves
    // that the name was ended with its own NUL, since leftover x characters would make it differ.
    char room[17];
    memset(room, 'x', 16);
    room[16] = 0;
    ASSERT_EQ(intf_name_and_address(&a, room), 0u);
    EXPECT_EQ(a.IPAdd, A);
    EXPECT_EQ(own, room);
}

TEST_F(WinsIntf, BackupPaths) {
    std::string dir = ozktest::root_path("backups");
    ozktest::fresh_dir("backups");
    EXPECT_EQ(intf_backup_op(std::string(1020, 'a').c_str(), 0), WINSINTF_FAILURE);
    // A failure of the system comes back as its errno value, unlike the refused long path above.
    // ENOENT also shows that missing parent directories are not created.
    EXPECT_EQ(intf_backup_op((dir + "/missing/deeper").c_str(), 0), uint32_t(ENOENT));
    ASSERT_EQ(on_thread([&] { return intf_backup_op(dir.c_str(), 0); }), 0u);
    struct stat st;
    // The backup goes into a wins_bak directory below the given path, which the routine creates
    // itself.
    ASSERT_EQ(stat((dir + "/wins_bak").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The directory already there: the backup runs again.
    EXPECT_EQ(on_thread([&] { return intf_backup_op(dir.c_str(), 1); }), 0u);
}

// ---- Static loads -------------------------------------------------------------------------------

TEST_F(WinsIntf, StaticLoadDeletesOnlyTheFileItRead) {
    ozktest::fresh_dir("static");
    std::string dir = ozktest::root_path("static");
    auto write = [](const std::string &p) {
        FILE *f = fopen(p.c_str(), "w");
        fputs("10.0.0.5 HOSTA\n", f);
        fclose(f);
    };
    std::string plain = dir + "/plain", target = dir + "/target", link = dir + "/link",
                swapped = dir + "/swapped";
    write(plain);
    ASSERT_EQ(intf_static_init(plain.c_str(), 1), 0u);
    EXPECT_NE(access(plain.c_str(), F_OK), 0) << "the loaded file is deleted";
    // Without the flag the file stays.
    write(plain);
    ASSERT_EQ(intf_static_init(plain.c_str(), 0), 0u);
    EXPECT_EQ(access(plain.c_str(), F_OK), 0);
    // A link is loaded through, but neither it nor its target is deleted.
    write(target);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // The loader's stat went through the link, so the identity it kept is the target's, not the
    // link's. The load itself worked, yet the call reports failure because the requested deletion
    // was not done.
    EXPECT_EQ(intf_static_init(link.c_str(), 1), WINSINTF_STATIC_INIT_FAILED);
    EXPECT_EQ(access(target.c_str(), F_OK), 0);
    struct stat st;
    // lstat looks at the link itself, where stat would follow it to the target.
    EXPECT_EQ(lstat(link.c_str(), &st), 0);
    // A file renamed over the loaded one after the load stays too.
    write(swapped);
    // The hook runs between the load and the deletion. It writes a new file and renames it over
    // the path, so the name is the same but the inode is another. It captures nothing, which lets
    // it convert to a plain function pointer.
    WinsIntfBeforeDelete = [](const char *path) {
        std::string other = std::string(path) + ".new";
        FILE *f = fopen(other.c_str(), "w");
        fputs("other\n", f);
        fclose(f);
        rename(other.c_str(), path);
    };
    EXPECT_EQ(intf_static_init(swapped.c_str(), 1), WINSINTF_STATIC_INIT_FAILED);
    EXPECT_EQ(access(swapped.c_str(), F_OK), 0);
    WinsIntfBeforeDelete = nullptr;
    // A file that is already gone when the load ends is no failure.
    WinsIntfBeforeDelete = [](const char *path) { unlink(path); };
    // The file put there by the rename still exists, so the load succeeds; the hook then unlinks
    // it, and the deletion finds nothing left to do.
    EXPECT_EQ(intf_static_init(swapped.c_str(), 1), 0u);
    WinsIntfBeforeDelete = nullptr;
    // A failed load, the Datafiles list for no path, and the limit of running loads.
    EXPECT_EQ(intf_static_init((dir + "/none").c_str(), 1), WINSINTF_STATIC_INIT_FAILED);
    intfkit::fakes.datafile = plain;
    EXPECT_EQ(intf_static_init(nullptr, 1), 0u);
    EXPECT_EQ(intfkit::fakes.datafiles_read, 1);
    EXPECT_EQ(access(plain.c_str(), F_OK), 0) << "the delete flag needs a path";
    // Four running loads are simulated by setting the counter. The unchanged size of loads shows
    // that the refusal comes before the loader is called.
    PrsRunningLoads = 4;
    size_t loads = intfkit::fakes.loads.size();
    EXPECT_EQ(intf_static_init(plain.c_str(), 0), WINSINTF_TOO_MANY_STATIC_INITS);
    EXPECT_EQ(intfkit::fakes.loads.size(), loads);
    // The counter is global; left at 4 it would have later loads refused.
    PrsRunningLoads = 0;
}

// ---- Records ------------------------------------------------------------------------------------

TEST_F(WinsIntf, RecordActionsOnTheDatabase) {
    auto n = wire("ADMINHOST");
    WINSINTF_RECORD_ACTION_T r = rec(0, n, 0, B);
    // Registered as node type 1 and static, so that the modify step below, which sets 2 and not
    // static, has something to change.
    r.NodeTyp = 1;
    r.fStatic = 1;
    ASSERT_EQ(act(&r), 0u);
    NmsDbRow row;
    ASSERT_TRUE(stored_row(n, &row));
    EXPECT_EQ(NmsDbEntryType(row.flags), NMSDB_UNIQUE);
    EXPECT_EQ(NmsDbNodeType(row.flags), 1u);
    EXPECT_TRUE(row.flags & NMSDB_STATIC);

    // Query: the stored fields.
    WINSINTF_RECORD_ACTION_T q = rec(4, n);
    ASSERT_EQ(act(&q), 0u);
    EXPECT_EQ(q.Add.IPAdd, B);
    EXPECT_EQ(q.TypOfRec_e, 0u);
    EXPECT_EQ(q.NodeTyp, 1u);
    EXPECT_EQ(q.fStatic, 1u);
    EXPECT_EQ(q.VersNo, row.version);
    // A unique record gives its address in Add and leaves the address list empty.
    EXPECT_EQ(q.NoOfAdds, 0u);

    // Set state changes the state bits of the flags and nothing else of the row.
    NmsDbRow before = row;
    WINSINTF_RECORD_ACTION_T s = rec(1, n);
    s.State_e = NMSDB_TOMBSTONE;
    ASSERT_EQ(act(&s), 0u);
    ASSERT_TRUE(stored_row(n, &row));
    // The state sits two bits up in the flags. The expected value clears the state bits of the old
    // flags and puts the tombstone state in, so any other changed bit would show.
    EXPECT_EQ(row.flags, (before.flags & ~NMSDB_STATE_MASK) | (NMSDB_TOMBSTONE << 2));
    EXPECT_EQ(row.version, before.version);
    EXPECT_EQ(row.timestamp, before.timestamp);
    EXPECT_EQ(row.owner, before.owner);
    EXPECT_EQ(memcmp(row.addr_raw, before.addr_raw, sizeof row.addr_raw), 0);

    // Modify: type, state, node type and static flag; a type or state above 3 is refused.
    WINSINTF_RECORD_ACTION_T m = rec(3, n, 0);
    m.State_e = NMSDB_ACTIVE;
    m.NodeTyp = 2;
    m.fStatic = 0;
    ASSERT_EQ(act(&m), 0u);
    ASSERT_TRUE(stored_row(n, &row));
    EXPECT_EQ(NmsDbState(row.flags), NMSDB_ACTIVE);
    EXPECT_EQ(NmsDbNodeType(row.flags), 2u);
    EXPECT_FALSE(row.flags & NMSDB_STATIC);
    m.TypOfRec_e = 4;
    EXPECT_EQ(act(&m), WINSINTF_INTERNAL);
    // Made valid again, so that the next refusal can come from the state alone.
    m.TypOfRec_e = 0;
    m.State_e = 4;
    EXPECT_EQ(act(&m), WINSINTF_INTERNAL);

    // Release, then the query finds a released record.
    WINSINTF_RECORD_ACTION_T rel = rec(2, n, 0, B);
    ASSERT_EQ(act(&rel), 0u);
    // Both outcomes are accepted: the row is gone, or it is there and no longer active.
    EXPECT_TRUE(!stored_row(n, &row) || NmsDbState(row.flags) != NMSDB_ACTIVE);

    // Errors.
    auto missing = wire("NOBODY");
    WINSINTF_RECORD_ACTION_T x = rec(4, missing);
    // The same missing name gives different statuses: a query says not found, setting the state is
    // a plain failure, and the unknown command 5 is an internal error.
    EXPECT_EQ(act(&x), WINSINTF_REC_NOT_FOUND);
    x.Cmd_e = 1;
    EXPECT_EQ(act(&x), WINSINTF_FAILURE);
    x.Cmd_e = 5;
    EXPECT_EQ(act(&x), WINSINTF_INTERNAL);
    // Both levels may be null, the pointer to the record pointer and the record pointer itself;
    // each is refused without being followed.
    EXPECT_EQ(on_thread([] { return intf_record_action(nullptr); }), WINSINTF_INTERNAL);
    WINSINTF_RECORD_ACTION_T *none = nullptr;
    EXPECT_EQ(on_thread([&] { return intf_record_action(&none); }), WINSINTF_INTERNAL);
    std::vector<uint8_t> long_name(239, 'L');
    WINSINTF_RECORD_ACTION_T l = rec(4, long_name);
    // A name of 239 bytes is refused, and so is a length of 0 with the same buffer.
    EXPECT_EQ(act(&l), WINSINTF_FAILURE);
    l.NameLen = 0;
    EXPECT_EQ(act(&l), WINSINTF_FAILURE);
    std::vector<WINSINTF_ADD_T> many(26, WINSINTF_ADD_T{0, 4, C});
    auto g = wire("TOOMANY", 0x1C);
    WINSINTF_RECORD_ACTION_T big = rec(0, g, 2);
    big.NoOfAdds = 26;
    big.pAdd = many.data();
    EXPECT_EQ(act(&big), WINSINTF_FAILURE);
    // The group with 26 addresses must be refused as a whole, not registered with a shortened
    // list.
    EXPECT_FALSE(stored_row(g, &row));
}

// Groups: a special group's members come back in pairs, the owner's address first; a 0x1B name
// is stored exchanged and handed back in wire order.
// A call carried out on a thread with a session of its own (the RPC listener's) uses that session
// and leaves it to the thread: a routine's own session would take the thread's slot and end it.
TEST_F(WinsIntf, ACallOnAThreadWithASessionKeepsIt) {
    auto n = wire("LISTENHOST");
    WINSINTF_RECORD_ACTION_T r = rec(0, n, 0, B);
    WINSINTF_RECORD_ACTION_T q = rec(4, n);
    bool kept = on_thread([&] {
        NameDbStartSession(NMSDB_KIND_ADMIN);
        NameDbSession *own = NameDbCurrentSession();
        WINSINTF_RECORD_ACTION_T *pr = &r, *pq = &q;
        // The session is compared after each call, since either could replace it. At the end it
        // must also have no name table open and no store lock held, or the thread's next work
        // would inherit them.
        bool same = intf_record_action(&pr) == 0 && NameDbCurrentSession() == own &&
                    intf_record_action(&pq) == 0 && NameDbCurrentSession() == own &&
                    !own->nam_open && !own->store_locked;
        // The thread that started the session ends it; the routines must not have done so.
        NameDbEndSession();
        return same;
    });
    EXPECT_TRUE(kept);
    EXPECT_EQ(q.Add.IPAdd, B);
}

TEST_F(WinsIntf, GroupsAndBrowserNames) {
    auto g = wire("ADMINDOM", 0x1C);
    std::vector<WINSINTF_ADD_T> members = {{0, 4, B}, {0, 4, C}};
    WINSINTF_RECORD_ACTION_T r = rec(0, g, 2);
    r.NoOfAdds = 2;
    r.pAdd = members.data();
    ASSERT_EQ(act(&r), 0u);
    WINSINTF_RECORD_ACTION_T q = rec(4, g);
    ASSERT_EQ(act(&q), 0u);
    EXPECT_EQ(q.TypOfRec_e, 2u);
    // Two members come back as four entries: A, B for the first and A, C for the second.
    ASSERT_EQ(q.NoOfAdds, 4u);
    EXPECT_EQ(q.pAdd[0].IPAdd, A) << "owner 0: this server";
    EXPECT_EQ(q.pAdd[1].IPAdd, B);
    EXPECT_EQ(q.pAdd[2].IPAdd, A);
    EXPECT_EQ(q.pAdd[3].IPAdd, C);
    lmfree(q.pAdd);

    auto b = wire("ADMINDOM", 0x1B);
    WINSINTF_RECORD_ACTION_T u = rec(0, b, 0, B);
    ASSERT_EQ(act(&u), 0u);
    // The stored form has 0x1B in front, as the row below shows. The caller's buffer must be back
    // in wire order, or b could not be used again for the lookups that follow.
    EXPECT_EQ(b[0], 'A') << "the caller's name is swapped back";
    NmsDbRow row;
    ASSERT_TRUE(stored_row(b, &row));
    EXPECT_EQ(row.name[0], 0x1B);

    WINSINTF_RECS_T recs{};
    // Starting at the name itself with one record wanted returns that record, so the start name is
    // included. It is given in wire order and converted by the routine.
    ASSERT_EQ(
        on_thread([&] { return intf_get_db_recs_by_name(nullptr, 0, b.data(), 16, 1, 0, &recs); }),
        0u);
    ASSERT_EQ(recs.NoOfRecs, 1u);
    EXPECT_EQ(memcmp(recs.pRow[0].pName, b.data(), 16), 0) << "wire order";
    EXPECT_EQ(recs.BuffSize, 64u);
    intf_free_records(&recs);

    WINSINTF_BROWSER_NAMES_T names{};
    ASSERT_EQ(on_thread([&] { return intf_browser_names(&names); }), 0u);
    // The group with suffix 0x1C is in the database too; one entry shows that just the 0x1B name
    // is listed.
    ASSERT_EQ(names.EntriesRead, 1u);
    EXPECT_EQ(std::string(names.pInfo[0].pName, 15).substr(0, 8), "ADMINDOM");
    // The names belong to the cache, so they are read before the release and not freed here.
    intf_browser_release();
}

TEST_F(WinsIntf, Listings) {
    std::vector<NmsDbRow> rows;
    // The rows are 30 local ones with versions 1 to 30, a static local one with version 40, and
    // one replica owned by C: 31 local rows, 32 in all.
    for (int i = 0; i < 30; i++) {
        char n[16];
        snprintf(n, sizeof n, "LIST%02d", i);
        rows.push_back(dbkit::local_unique(n, B, uint64_t(i + 1), 100));
    }
    rows.push_back(dbkit::static_unique("STATIC1", C, 40));
    rows.push_back(dbkit::replica("OTHER", 1, C, 5, 100));
    start({{1, C}}, rows, 50);
    // Address 0 in me selects this server's own rows, as A does in local further down.
    WINSINTF_ADD_T me{0, 4, 0}, other{0, 4, C}, nobody{0, 4, 0x0A0000FE};
    WINSINTF_RECS_T recs{};
    // Clears recs before each call, so that counts or pointers of the listing before cannot pass
    // for new results. The earlier arrays must have been freed by then.
    auto recs_of = [&](auto f) {
        recs = WINSINTF_RECS_T{};
        return on_thread(f);
    };
    EXPECT_EQ(recs_of([&] { return intf_get_db_recs(&me, 5, 4, &recs); }), WINSINTF_FAILURE);
    ASSERT_EQ(recs_of([&] { return intf_get_db_recs(&me, 0, 0, &recs); }), 0u);
    EXPECT_EQ(recs.NoOfRecs, 31u) << "every local row";
    EXPECT_EQ(recs.TotalNoOfRecs, 31u);
    EXPECT_EQ(recs.BuffSize, 64u * 31);
    intf_free_records(&recs);
    ASSERT_EQ(recs_of([&] { return intf_get_db_recs(&me, 3, 5, &recs); }), 0u);
    // Both ends belong to the range: versions 3, 4 and 5. The 0, 0 above means no limits.
    EXPECT_EQ(recs.NoOfRecs, 3u);
    intf_free_records(&recs);
    ASSERT_EQ(recs_of([&] { return intf_get_db_recs(&other, 0, 0, &recs); }), 0u);
    ASSERT_EQ(recs.NoOfRecs, 1u);
    EXPECT_EQ(recs.pRow[0].Cmd_e, 4u);
    EXPECT_EQ(recs.pRow[0].Add.IPAdd, C);
    // C was started as owner 1, yet a listing by owner reports 0 here.
    EXPECT_EQ(recs.pRow[0].OwnerId, 0u);
    intf_free_records(&recs);

    // By name: wanted 0 is 5000; a start name; an owner; static rows only; none left.
    ASSERT_EQ(
        recs_of([&] { return intf_get_db_recs_by_name(nullptr, 0, nullptr, 0, 0, 0, &recs); }), 0u);
    // Without an owner the listing covers every server's rows: 31 local ones and the replica.
    EXPECT_EQ(recs.NoOfRecs, 32u);
    intf_free_records(&recs);
    auto from = wire("LIST25");
    ASSERT_EQ(
        recs_of([&] { return intf_get_db_recs_by_name(nullptr, 0, from.data(), 16, 3, 0, &recs); }),
        0u);
    // The start name counts as the first of the three: LIST25, LIST26 and LIST27.
    ASSERT_EQ(recs.NoOfRecs, 3u);
    EXPECT_EQ(memcmp(recs.pRow[0].pName, "LIST25", 6), 0);
    intf_free_records(&recs);
    ASSERT_EQ(recs_of([&] { return intf_get_db_recs_by_name(&other, 0, nullptr, 0, 0, 0, &recs); }),
              0u);
    EXPECT_EQ(recs.NoOfRecs, 1u);
    intf_free_records(&recs);
    ASSERT_EQ(
        recs_of([&] { return intf_get_db_recs_by_name(nullptr, 0, nullptr, 0, 0, 1, &recs); }), 0u);
    ASSERT_EQ(recs.NoOfRecs, 1u);
    EXPECT_EQ(recs.pRow[0].fStatic, 1u);
    intf_free_records(&recs);
    // Sorts behind every stored name, so nothing is left to list. This listing then reports not
    // found and a null array, while the one by owner at the end of this test returns 0 with no
    // records.
    auto last = wire("ZZZZ");
    EXPECT_EQ(
        recs_of([&] { return intf_get_db_recs_by_name(nullptr, 0, last.data(), 16, 0, 0, &recs); }),
        WINSINTF_REC_NOT_FOUND);
    EXPECT_EQ(recs.pRow, nullptr);
    std::vector<uint8_t> long_name(239, 'L');
    EXPECT_EQ(recs_of([&] {
                  return intf_get_db_recs_by_name(nullptr, 0, long_name.data(), 239, 0, 0, &recs);
              }),
              WINSINTF_FAILURE);
    // A null start name is accepted above with length 0; with length 4 it contradicts itself and
    // is refused.
    EXPECT_EQ(
        recs_of([&] { return intf_get_db_recs_by_name(nullptr, 0, nullptr, 4, 0, 0, &recs); }),
        WINSINTF_FAILURE);

    // Deletions: an unknown owner is refused; a range of this server's rows goes.
    EXPECT_EQ(on_thread([&] { return intf_del_db_recs(&nobody, 0, 0); }), WINSINTF_FAILURE);
    WINSINTF_ADD_T local{0, 4, A};
    ASSERT_EQ(on_thread([&] { return intf_del_db_recs(&local, 1, 10); }), 0u);
    ASSERT_EQ(recs_of([&] { return intf_get_db_recs(&me, 0, 0, &recs); }), 0u);
    // Versions 1 to 10 are gone, both ends included: 31 - 10 = 21. The static row with version 40
    // is among those left.
    EXPECT_EQ(recs.NoOfRecs, 21u);
    intf_free_records(&recs);
    // Another server's address is handed to the pull replicator; this server's rows all go.
    intfkit::fakes.posted.clear();
    ASSERT_EQ(on_thread([&] { return intf_delete_wins(&other); }), 0u);
    ASSERT_EQ(intfkit::fakes.posted.size(), 1u);
    EXPECT_EQ(intfkit::fakes.posted[0].kind, RPL_KIND_DELETE_WINS);
    ASSERT_EQ(on_thread([&] { return intf_delete_wins(&local); }), 0u);
    EXPECT_EQ(recs_of([&] { return intf_get_db_recs(&me, 0, 0, &recs); }), 0u);
    EXPECT_EQ(recs.NoOfRecs, 0u);
    intf_free_records(&recs);
}

// The first three calls refill; from the fourth, a refill only after 181 s since the last one.
TEST_F(WinsIntf, BrowserCacheRefills) {
    // Static, so that the clock function can read it without a capture and still be a plain
    // function pointer.
    static uint32_t now = 1000;
    WinsIntfClock = [] { return now; };
    auto first = wire("DOMONE", 0x1B), second = wire("DOMTWO", 0x1B);
    WINSINTF_RECORD_ACTION_T r = rec(0, first, 0, B);
    ASSERT_EQ(act(&r), 0u);
    // Asks once and releases at once. The returned copy's count stays usable, but its pInfo is
    // afterwards just compared as an address, never read through.
    auto ask = [&] {
        WINSINTF_BROWSER_NAMES_T names{};
        EXPECT_EQ(on_thread([&] { return intf_browser_names(&names); }), 0u);
        intf_browser_release();
        return names;
    };
    for (int call = 1; call <= 3; call++)
        EXPECT_EQ(ask().EntriesRead, 1u) << call;
    WINSINTF_RECORD_ACTION_T r2 = rec(0, second, 0, C);
    ASSERT_EQ(act(&r2), 0u);
    WINSINTF_BROWSER_NAMES_T fourth = ask();
    // The clock still stands at 1000, and the name added after the third call is already seen.
    EXPECT_EQ(fourth.EntriesRead, 2u) << "the fourth call refills";
    auto third = wire("DOMTHREE", 0x1B);
    WINSINTF_RECORD_ACTION_T r3 = rec(0, third, 0, C);
    ASSERT_EQ(act(&r3), 0u);
    now += 10;
    WINSINTF_BROWSER_NAMES_T fifth = ask();
    // At 1010 the cache is 10 s old, so the third name is not seen yet, and the same address shows
    // that no new array was built.
    EXPECT_EQ(fifth.pInfo, fourth.pInfo) << "the same cached array";
    EXPECT_EQ(fifth.EntriesRead, 2u);
    // The clock is now 1191. The fifth call did not refill, so 191 s have passed since the fourth,
    // which is beyond the limit.
    now += 181;
    EXPECT_EQ(ask().EntriesRead, 3u);
}

} // namespace

namespace {

// Stays -1 until the exit hook runs. It is at namespace scope so that the hook needs no capture.
int ExitStatus = -1;

// An orderly termination wakes the main thread as SIGTERM does; an abrupt one ends the process
// at once (here: the exit hook) with the server marked terminating.
TEST_F(WinsIntf, Termination) {
    UxEventObject *term = nullptr, *main_term = nullptr;
    MscCreateEvent(nullptr, 1, &term);
    MscCreateEvent(nullptr, 0, &main_term);
    // The test puts its own events in place of the global ones, so that it sees exactly what the
    // routine signals and wakes nothing else.
    UxEventObject *saved_term = WinsTermEvt, *saved_main = WinsMainTermEvt;
    WinsTermEvt = term;
    WinsMainTermEvt = main_term;
    void (*saved_exit)(int) = WinsIntfExit;
    ExitStatus = -1;
    WinsIntfExit = [](int status) { ExitStatus = status; };
    EXPECT_EQ(intf_terminate(nullptr, 0), 0u);
    // A timeout of 0 just tests the event: 0 means it is set, any other value that it is not.
    EXPECT_EQ(UxWaitForObject(main_term, 0), 0) << "the main thread is woken";
    EXPECT_NE(UxWaitForObject(term, 0), 0) << "the workers are left to the stop sequence";
    EXPECT_EQ(ExitStatus, -1);
    // The hook returns where a real exit would not, which is why a status comes back and the state
    // and the event can be examined.
    EXPECT_EQ(intf_terminate(nullptr, 1), 0u);
    EXPECT_EQ(ExitStatus, 0);
    EXPECT_EQ(NmsServerState(), uint32_t(WINS_SERVER_TERMINATING));
    EXPECT_EQ(UxWaitForObject(term, 0), 0);
    WinsIntfExit = saved_exit;
    WinsTermEvt = saved_term;
    WinsMainTermEvt = saved_main;
    // The abrupt case left the global state at terminating, in which many routines refuse to work.
    NmsSetServerState(WINS_SERVER_STEADY);
}

} // namespace
