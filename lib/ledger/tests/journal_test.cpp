// Changes of the accounts database are all or nothing: a writer killed at each of its store-file
// changes in turn leaves a database that the next open completes or leaves as it was, with no
// damage for the reader to find and every acknowledged change in place; a journal that is not
// whole changes nothing.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "sam_fixture.h"

using namespace samtest;

namespace {

constexpr NTSTATUS kUserExists = 0xC0000063;

std::string journal_file() {
    return ozktest::root_path("datafiles/.ledger.jnl");
}

bool exists(const std::string &p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

Bytes read_all(const std::string &p) {
    Bytes b;
    int fd = open(p.c_str(), O_RDONLY);
    if (fd < 0)
        return b;
    uint8_t buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        b.insert(b.end(), buf, buf + n);
    close(fd);
    return b;
}

void write_all(const std::string &p, const Bytes &b) {
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, b.data(), b.size()), (ssize_t)b.size());
    close(fd);
}

class Journal : public Sam {
protected:
    // The RID of a user by name, or 0.
    uint32_t rid_of(const char *name) {
        MBSCHAR_STRING n = fixture::str(name);
        SAMPR_ULONG_ARRAY rids{}, use{};
        NTSTATUS s = VorSamrLookupNamesInDomain(account, 1, &n, &rids, &use);
        uint32_t rid = s == 0 && rids.Count == 1 ? rids.Element[0] : 0;
        lmfree(rids.Element);
        lmfree(use.Element);
        return rid;
    }
    std::string comment_of(uint32_t rid) {
        SAMPR_HANDLE h = open_user(rid);
        VOR_SAMPR_USER_INFO_BUFFER *b = nullptr;
        std::string c = "?";
        if (VorSamrQueryInformationUser(h, 13, &b) == 0) {
            c.assign(b->AdminComment.Buffer ? b->AdminComment.Buffer : "", b->AdminComment.Length);
            SamIFree_VOR_SAMPR_USER_INFO_BUFFER(b, 13);
        }
        VorSamrCloseHandle(&h);
        return c;
    }
    NTSTATUS set_comment(uint32_t rid, const std::string &text) {
        SAMPR_HANDLE h = open_user(rid);
        VOR_SAMPR_USER_INFO_BUFFER b{};
        b.AdminComment = fixture::str(text.c_str());
        NTSTATUS s = VorSamrSetInformationUser(h, 13, &b);
        VorSamrCloseHandle(&h);
        return s;
    }
    bool in_group(uint32_t group, uint32_t rid) {
        SAMPR_HANDLE g = nullptr;
        if (VorSamrOpenGroup(account, 0xF001F, group, &g) != 0)
            return false;
        SAMPR_GET_MEMBERS_BUFFER *gm = nullptr;
        bool found = false;
        if (VorSamrGetMembersInGroup(g, &gm) == 0) {
            for (uint32_t i = 0; i < gm->MemberCount; i++)
                found |= gm->Members[i] == rid;
            lmfree(gm->Members);
            lmfree(gm->Attributes);
            lmfree(gm);
        }
        VorSamrCloseHandle(&g);
        return found;
    }
    NTSTATUS add_to_group(uint32_t group, uint32_t rid) {
        SAMPR_HANDLE g = nullptr;
        NTSTATUS s = VorSamrOpenGroup(account, 0xF001F, group, &g);
        if (s == 0)
            s = VorSamrAddMemberToGroup(g, rid, 7);
        VorSamrCloseHandle(&g);
        return s;
    }
    NTSTATUS create(const char *name, uint32_t *rid) {
        MBSCHAR_STRING n = fixture::str(name);
        SAMPR_HANDLE h = nullptr;
        uint32_t granted = 0;
        NTSTATUS s = VorSamrCreateUser2InDomain(account, &n, USER_NORMAL_ACCOUNT, 0xF07FF, &h,
                                                &granted, rid);
        VorSamrCloseHandle(&h);
        return s;
    }

    struct Sweep {
        const char *what;
        std::function<void(int)> prepare;            // in the test process, before the kill
        std::function<NTSTATUS(int)> op;             // in the child that is killed
        std::function<std::string(int, bool)> check; // after the next open: "" or the fault
    };

    // Kills op at its n-th store-file change for every n until it runs to its end. After each
    // kill the next open completes or drops the change, the reader finds nothing to repair and
    // check sees the state before or after (after when the op reported success).
    void sweep(const Sweep &w) {
        for (int n = 1; n < 400; n++) {
            w.prepare(n);
            int st = ozktest::run_in_child([&]() {
                BlobFaultSetLimit(n);
                return w.op(n) == 0 ? 0 : 1;
            });
            int code = ozktest::exit_code(st);
            ASSERT_TRUE(code == 0 || code == BLOB_FAULT_EXIT) << w.what << " at " << n;
            int rec = ozktest::run_in_child([]() {
                if (LedgerRecoverJournal() != 0)
                    return 1;
                return exists(journal_file()) ? 2 : 0;
            });
            ASSERT_EQ(ozktest::exit_code(rec), 0) << w.what << " killed at change " << n;
            SCOPED_TRACE(std::string(w.what) + " killed at change " + std::to_string(n));
            expect_clean_db();
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            int cst = ozktest::run_in_child([&]() {
                close(fds[0]);
                std::string f = w.check(n, code == 0);
                return write(fds[1], f.data(), f.size()) < 0 ? 2 : 0;
            });
            close(fds[1]);
            Bytes text = read_all("/dev/fd/" + std::to_string(fds[0]));
            close(fds[0]);
            EXPECT_EQ(ozktest::exit_code(cst), 0);
            EXPECT_EQ(std::string(text.begin(), text.end()), "");
            if (HasFailure())
                return;
            if (code == 0) {
                EXPECT_GT(n, 3) << w.what << " made no changes to kill";
                return;
            }
        }
        FAIL() << w.what << " never completed";
    }
};

TEST_F(Journal, UserCreateWithItsInformation) {
    uint32_t before = 0;
    ASSERT_EQ(create("earlier", &before), 0u);
    ASSERT_EQ(set_comment(before, "acknowledged"), 0u);
    sweep({"create and set", [](int) {},
           [this](int n) {
               std::string name = "cu" + std::to_string(n);
               uint32_t rid = 0;
               NTSTATUS s = create(name.c_str(), &rid);
               return s ? s : set_comment(rid, "comment " + std::to_string(n));
           },
           [this, before](int n, bool acknowledged) -> std::string {
               if (comment_of(before) != "acknowledged" || rid_of("earlier") != before)
                   return "the earlier user changed";
               std::string name = "cu" + std::to_string(n);
               uint32_t rid = rid_of(name.c_str());
               if (!rid)
                   return acknowledged ? "the acknowledged user is missing" : "";
               std::string c = comment_of(rid);
               if (c != "comment " + std::to_string(n) && (acknowledged || !c.empty()))
                   return "comment '" + c + "'";
               // A retry of a create that was applied finds the name taken.
               uint32_t again = 0;
               if (create(name.c_str(), &again) != kUserExists)
                   return "the name is free again";
               return "";
           }});
}

TEST_F(Journal, GroupMembershipAdd) {
    uint32_t group = add_group("sweepers");
    uint32_t first = add_user("firstmember");
    ASSERT_EQ(add_to_group(group, first), 0u);
    std::vector<uint32_t> rids(400);
    sweep({"group add", [&](int n) { rids[n] = add_user(("gm" + std::to_string(n)).c_str()); },
           [&](int n) { return add_to_group(group, rids[n]); },
           [&](int n, bool acknowledged) -> std::string {
               if (!in_group(group, first))
                   return "the earlier member is gone";
               if (acknowledged && !in_group(group, rids[n]))
                   return "the acknowledged member is missing";
               return "";
           }});
}

TEST_F(Journal, PasswordSet) {
    uint32_t rid = add_user("victim");
    SAMPR_HANDLE h = open_user(rid);
    VOR_SAMPR_USER_INFO_BUFFER b{};
    b.Control = USER_NORMAL_ACCOUNT; // enabled, so that a logon tells which password it has
    ASSERT_EQ(VorSamrSetInformationUser(h, 16, &b), 0u);
    VorSamrCloseHandle(&h);
    sweep({"password set", [&](int) { ASSERT_EQ(set_clear(rid, "base-pass"), 0u); },
           [&](int n) { return set_clear(rid, ("new-pass-" + std::to_string(n)).c_str()); },
           [&](int n, bool acknowledged) -> std::string {
               bool now = logon("victim", ("new-pass-" + std::to_string(n)).c_str()) == 0;
               bool old = logon("victim", "base-pass") == 0;
               if (now == old)
                   return "both or neither password work";
               if (acknowledged && !now)
                   return "the acknowledged password does not work";
               return "";
           }});
}

// A journal that is not whole is dropped without a change; a whole one is applied once.
TEST_F(Journal, OnlyAWholeJournalIsApplied) {
    // A create killed at its first store-file change: the journal is in place, nothing else.
    int st = ozktest::run_in_child([&]() {
        BlobFaultSetLimit(1);
        uint32_t rid = 0;
        return create("pending", &rid) == 0 ? 0 : 1;
    });
    ASSERT_EQ(ozktest::exit_code(st), BLOB_FAULT_EXIT);
    Bytes whole = read_all(journal_file());
    ASSERT_GT(whole.size(), 40u);
    struct Case {
        const char *what;
        std::function<Bytes()> image;
    } cases[] = {
        {"empty", [] { return Bytes(); }},
        {"cut short", [&] { return Bytes(whole.begin(), whole.begin() + whole.size() / 2); }},
        {"last byte gone", [&] { return Bytes(whole.begin(), whole.end() - 1); }},
        {"a byte changed",
         [&] {
             Bytes b = whole;
             b[b.size() / 2] ^= 0x40;
             return b;
         }},
        {"another magic",
         [&] {
             Bytes b = whole;
             b[0] = 'X';
             return b;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_all(journal_file(), c.image());
        EXPECT_EQ(LedgerRecoverJournal(), 0u);
        EXPECT_FALSE(exists(journal_file()));
        EXPECT_EQ(rid_of("pending"), 0u);
        expect_clean_db();
    }
    // The whole journal: a reader's lock completes the change before it reads.
    write_all(journal_file(), whole);
    EXPECT_NE(rid_of("pending"), 0u);
    EXPECT_FALSE(exists(journal_file()));
    expect_clean_db();
    // A journal left under its temporary name was never renamed into place: it changes nothing.
    write_all(journal_file() + ".new", whole);
    uint32_t other = 0;
    ASSERT_EQ(create("other", &other), 0u);
    EXPECT_FALSE(exists(journal_file() + ".new"));
    EXPECT_NE(rid_of("other"), 0u);
    expect_clean_db();
}

// A journal left by a killed writer belongs to the files it was written for: a database removed
// and provisioned anew never takes it.
TEST_F(Journal, ANewDatabaseDropsTheJournalOfTheOldOne) {
    int st = ozktest::run_in_child([&]() {
        BlobFaultSetLimit(1);
        uint32_t rid = 0;
        return create("pending", &rid) == 0 ? 0 : 1;
    });
    ASSERT_EQ(ozktest::exit_code(st), BLOB_FAULT_EXIT);
    ASSERT_TRUE(exists(journal_file()));
    int made = ozktest::run_in_child([]() {
        for (const char *f :
             {"domains/TESTDOM", "datafiles/Builtin", "datafiles/lsa", "datafiles/chglog.ozk"})
            BlobFileDelete(ozktest::root_path(f).c_str());
        fixture::provision(true);
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    ASSERT_EQ(ozktest::exit_code(made), 0);
    EXPECT_FALSE(exists(journal_file()));
    int opened = ozktest::run_in_child([]() { return LedgerRecoverJournal() == 0 ? 0 : 1; });
    EXPECT_EQ(ozktest::exit_code(opened), 0);
    expect_clean_db();
}

} // namespace
