// The change log: the delta of each kind of change (type, database, RID, name, SID, serial and
// the immediate flag), the ring keeping the newest entries with the dropped blobs gone, a missing
// file made empty, and writers killed at every write of a create and a delete.
#include <string.h>
#include <sys/stat.h>

#include <set>

#include "sam_fixture.h"

using namespace samtest;

namespace {

uint64_t domain_count(uint32_t d) {
    ledger::StoreLock lk(false);
    ledger::Obj o;
    EXPECT_EQ(ledger::load(d, 0, SampDomainObjectType, o), 0u);
    return ledger::modified_count(o);
}

TEST_F(Sam, EachChangeWritesItsDelta) {
    uint64_t mc = domain_count(1), bmc = domain_count(0);
    uint32_t u = add_user("delta");
    uint32_t g = add_group("DeltaGroup");
    SAMPR_HANDLE gh = nullptr, ah = nullptr, uh = open_user(u);
    ASSERT_EQ(VorSamrOpenGroup(account, 0xF001F, g, &gh), 0u);
    ASSERT_EQ(VorSamrAddMemberToGroup(gh, u, 7), 0u);
    ASSERT_EQ(VorSamrOpenAlias(builtin, 0xF001F, 551, &ah), 0u);
    Bytes usid = account_sid(u);
    ASSERT_EQ(VorSamrAddMemberToAlias(ah, usid.data()), 0u);
    ASSERT_EQ(set_clear(u, "Pw-1"), 0u);
    VOR_SAMPR_USER_INFO_BUFFER b{};
    b.AccountName = fixture::str("delta2");
    ASSERT_EQ(VorSamrSetInformationUser(uh, 7, &b), 0u);
    b = {};
    b.Internal2.StatisticsToApply = USER_LOGON_STAT_LOGON_COUNT; // no delta
    ASSERT_EQ(VorSamrSetInformationUser(uh, 19, &b), 0u);
    VOR_SAMPR_DOMAIN_INFO_BUFFER d{};
    d.Logoff.LowPart = (uint32_t)-3600;
    ASSERT_EQ(VorSamrSetInformationDomain(account, 3, &d), 0u);
    MBSCHAR_STRING an = fixture::str("DeltaAlias");
    SAMPR_HANDLE lh = nullptr;
    uint32_t arid;
    ASSERT_EQ(VorSamrCreateAliasInDomain(account, &an, 0xF001F, &lh, &arid), 0u);
    ASSERT_EQ(VorSamrDeleteAlias(&lh), 0u);
    ASSERT_EQ(VorSamrDeleteUser(&uh), 0u);
    ASSERT_EQ(VorSamrDeleteGroup(&gh), 0u);
    std::vector<DeltaRec> log = read_chglog();
    struct Want {
        uint32_t type, db, rid;
        const char *name;
        bool sid, immediate;
    } want[] = {
        {5, 0, u, "delta", false, false},
        {2, 0, g, "DeltaGroup", false, false},
        {8, 0, g, "DeltaGroup", false, false},
        {12, 1, 551, "Backup Operators", true, false},
        {5, 0, u, "delta", false, true},
        {7, 0, u, "delta2", false, false},
        {1, 0, 0, "", false, false},
        {9, 0, arid, "DeltaAlias", false, false},
        {10, 0, arid, "DeltaAlias", false, false},
        {6, 0, u, "delta2", false, false},
        {3, 0, g, "DeltaGroup", false, false},
    };
    ASSERT_EQ(log.size(), sizeof want / sizeof want[0]);
    uint64_t expect_mc = mc, expect_bmc = bmc;
    for (size_t i = 0; i < log.size(); i++) {
        const DeltaRec &r = log[i];
        EXPECT_EQ(r.type, want[i].type) << i;
        EXPECT_EQ(r.db, want[i].db) << i;
        EXPECT_EQ(r.rid, want[i].rid) << i;
        EXPECT_EQ(r.name, want[i].name) << i;
        EXPECT_EQ(r.immediate, want[i].immediate) << i;
        if (want[i].sid) {
            EXPECT_EQ(r.sid, usid) << i;
        }
        EXPECT_EQ(r.serial, r.db ? ++expect_bmc : ++expect_mc) << i;
    }
    EXPECT_EQ(domain_count(1), expect_mc);
    EXPECT_EQ(domain_count(0), expect_bmc);
    VorSamrCloseHandle(&ah);
}

TEST_F(Sam, RingKeepsTheNewestEntries) {
    uint64_t mc = domain_count(1);
    uint32_t u = add_user("ringer");
    SAMPR_HANDLE h = open_user(u);
    VOR_SAMPR_USER_INFO_BUFFER b{};
    for (int i = 1; i < 2100; i++) {
        std::string c = "comment " + std::to_string(i);
        b.AdminComment = fixture::str(c.c_str());
        ASSERT_EQ(VorSamrSetInformationUser(h, 13, &b), 0u);
    }
    VorSamrCloseHandle(&h);
    uint32_t first = 0, end = 0;
    std::vector<DeltaRec> log = read_chglog(&first, &end);
    // One slot stays free: equal ends mean an empty ring.
    ASSERT_EQ(log.size(), 2047u);
    EXPECT_EQ((end + 2048 - first) % 2048, 2047u);
    EXPECT_EQ(log.front().serial, mc + 2100 - 2046);
    EXPECT_EQ(log.back().serial, mc + 2100);
    for (size_t i = 1; i < log.size(); i++)
        EXPECT_EQ(log[i].serial, log[i - 1].serial + 1);
    // The dropped deltas' blobs are gone: the file holds the live ones only.
    BLOB_HANDLE ch = nullptr;
    ASSERT_EQ(BlobFileOpen(ozktest::root_path("datafiles/chglog.ozk").c_str(), &ch), 0u);
    uint32_t pos = 0, blobs = 0;
    while (BlobEnum(ch, &pos) != BLOB_NOKEY)
        blobs++;
    BlobFileClose(ch);
    EXPECT_EQ(blobs, 2047u);
}

TEST(ChangeLog, MissingFileIsCreatedEmpty) {
    fixture::provision(true);
    std::string path = ozktest::root_path("datafiles/chglog.ozk");
    BlobFileDelete(path.c_str());
    ASSERT_FALSE(ozktest::file_exists(path));
    ASSERT_EQ(SamIInitialize(0), 0u);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::string head = ozktest::read_file(path);
    ASSERT_GE(head.size(), 8u);
    EXPECT_EQ(SampGet32(head.data(), 4), 3u);
    EXPECT_TRUE(read_chglog().empty());
    ASSERT_EQ(LedgerAddUser("afterwards", "lmworld", nullptr), 0u);
    EXPECT_EQ(read_chglog().size(), 1u);
    // The database files are never made.
    BlobFileDelete(ozktest::root_path("datafiles/Builtin").c_str());
    int s = ozktest::run_in_child([]() {
        ledger::store_invalidate();
        ledger::StoreLock lk(false);
        return lk.status() == 0 ? 1 : 0;
    });
    EXPECT_EQ(ozktest::exit_code(s), 0);
    EXPECT_FALSE(ozktest::file_exists(ozktest::root_path("datafiles/Builtin")));
}

// A create and a delete killed at every write: the reader finds nothing the checker could not
// rebuild, and no serial number is used twice.
TEST_F(Sam, KilledCreateAndDeleteNeverRepeatASerial) {
    std::set<uint64_t> seen;
    auto check = [&](const char *what, int n) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = ozktest::start_child([&]() {
            close(fds[0]);
            reader::Report r = reader::check(fixture::account_path(true), true);
            std::string out = std::to_string(r.hard.size());
            for (const std::string &h : r.hard)
                out += " " + h;
            return write(fds[1], out.data(), out.size()) < 0 ? 2 : 0;
        });
        close(fds[1]);
        char buf[4096] = {};
        ssize_t got = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        EXPECT_EQ(ozktest::wait_child(pid), 0);
        EXPECT_EQ(std::string(buf, got > 0 ? (size_t)got : 0), "0") << what << " at " << n;
        std::set<uint64_t> now;
        for (const DeltaRec &r : read_chglog())
            if (r.db == 0) {
                EXPECT_TRUE(now.insert(r.serial).second) << what << " at " << n;
            }
        for (uint64_t s : seen)
            EXPECT_TRUE(now.count(s)) << "serial " << s << " lost";
        seen = now;
    };
    for (int pass = 0; pass < 2; pass++) {
        bool done = false;
        for (int n = 1; n < 200 && !done; n++) {
            std::string name = "k" + std::to_string(pass) + "_" + std::to_string(n);
            int st = ozktest::run_in_child([&]() {
                BlobFaultSetLimit(n);
                if (pass == 0) {
                    MBSCHAR_STRING nm = fixture::str(name.c_str());
                    SAMPR_HANDLE h = nullptr;
                    uint32_t rid;
                    return VorSamrCreateUserInDomain(account, &nm, 0xF07FF, &h, &rid) == 0 ? 0 : 1;
                }
                // A fresh victim each round, made before the limit counts.
                BlobFaultSetLimit(0);
                uint32_t rid = add_user(name.c_str());
                SAMPR_HANDLE h = open_user(rid);
                Bytes s = account_sid(rid);
                SAMPR_HANDLE a = nullptr;
                VorSamrOpenAlias(builtin, 0xF001F, 545, &a);
                VorSamrAddMemberToAlias(a, s.data());
                BlobFaultSetLimit(n);
                return VorSamrDeleteUser(&h) == 0 ? 0 : 1;
            });
            int code = ozktest::exit_code(st);
            ASSERT_TRUE(code == 0 || code == BLOB_FAULT_EXIT)
                << pass << " at " << n << ": " << code;
            check(pass ? "delete" : "create", n);
            done = code == 0;
        }
        EXPECT_TRUE(done) << "pass " << pass << " never completed";
    }
}

} // namespace
