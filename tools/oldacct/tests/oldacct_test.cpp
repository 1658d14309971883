// The old accounts file over files made by the generator: the look-ups through the sum hashes
// (collisions, a full table, the access key of a long path), the deciphered passwords, the
// checks that refuse a damaged or lying file without reading past it, and the recording of a
// change on a standalone server and on a primary, whose change log wraps after 64.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "oldacct/oldacct.h"
#include "oldacct_gen.h"
#include "testsupport/support.h"

namespace {

using namespace oldacct;
using oldacct_gen::Spec;

class OldAcct : public ::testing::Test {
protected:
    void SetUp() override {
        ozktest::remove_tree(ozktest::root_path("datafiles"));
        ASSERT_EQ(system(("mkdir -p '" + ozktest::root_path("datafiles") + "'").c_str()), 0);
    }
    void TearDown() override { close_file(f); }
    void write(const std::vector<uint8_t> &bytes) {
        ASSERT_TRUE(ozktest::write_file(accounts_path(), std::string(bytes.begin(), bytes.end())));
    }
    File f;
};

Spec sample() {
    Spec s;
    s.user_slots = 4; // small enough for collisions and a full table
    // "AB" and "BA" share both hashes.
    for (const char *n : {"AB", "BA", "ADMIN"}) {
        oldacct_gen::User u;
        u.name = n;
        u.password = std::string("PW") + n;
        s.users.push_back(u);
    }
    s.access = {{"/home/projects/alpha/report.txt", {{0x8000 | 1, 0x01}}}, {"/tmp", {{3, 0x7F}}}};
    return s;
}

TEST_F(OldAcct, LookUpsThroughTheHashes) {
    write(oldacct_gen::build(sample()));
    ASSERT_EQ(open_file(accounts_path(), false, f), kOpened);
    EXPECT_TRUE(f.writable);
    EXPECT_EQ(find_user(f, "AB"), 0);
    EXPECT_EQ(find_user(f, "BA"), 1);
    EXPECT_EQ(find_user(f, "ADMIN"), 2);
    // Absent: the probing ends at a never-used slot, or after one turn of a full table.
    EXPECT_EQ(find_user(f, "NOBODY"), -1);
    // Groups are hashed into their table: the slot is the id.
    int users = find_group(f, "USERS");
    EXPECT_EQ(users, (int)hash1("USERS", kGroupCount));
    EXPECT_EQ(text(f.groups.data() + users * kGroupEntry, 0, 21), "USERS");
    EXPECT_EQ(find_group(f, "NOGROUP"), -1);
    EXPECT_EQ(access_key("/home/projects/alpha/report.txt"), "pha/report.txt");
    EXPECT_EQ(access_key("/TMP"), "/tmp");
    EXPECT_EQ(find_access(f, "/home/projects/alpha/report.txt"), 3);
    EXPECT_EQ(find_access(f, "/HOME/PROJECTS/ALPHA/REPORT.TXT"), 3);
    // The same key and length, another path: the record decides.
    EXPECT_EQ(find_access(f, "/home/projects/xlpha/report.txt"), -1);
    EXPECT_EQ(find_access(f, "/tmp"), 4);
    uint8_t slot[kSlotSize];
    ASSERT_EQ(read_slot(f, 1, slot), 0);
    EXPECT_EQ(text(slot, kUserName, kUserNameSize), "BA");
    EXPECT_NE(read_slot(f, 5, slot), 0);
}

TEST_F(OldAcct, FullTableEndsAfterOneTurn) {
    Spec s;
    s.user_slots = 2;
    for (const char *n : {"X", "Y"}) {
        oldacct_gen::User u;
        u.name = n;
        s.users.push_back(u);
    }
    write(oldacct_gen::build(s));
    ASSERT_EQ(open_file(accounts_path(), false, f), kOpened);
    EXPECT_EQ(find_user(f, "Y"), 1);
    EXPECT_EQ(find_user(f, "Z"), -1);
}

TEST_F(OldAcct, PasswordsDecipherToTheirOneWayForm) {
    write(oldacct_gen::build(sample()));
    ASSERT_EQ(open_file(accounts_path(), true, f), kOpened);
    EXPECT_FALSE(f.writable);
    for (const char *n : {"AB", "BA", "ADMIN"}) {
        uint8_t slot[kSlotSize], owf[16], want[16];
        ASSERT_EQ(read_slot(f, (uint32_t)find_user(f, n), slot), 0);
        decipher_password(n, slot + kUserPassword, owf);
        SystemFunction006((std::string("PW") + n).c_str(), want);
        EXPECT_EQ(memcmp(owf, want, 16), 0) << n;
        // The name is the key: another user's key does not give it.
        decipher_password("OTHER", slot + kUserPassword, owf);
        EXPECT_NE(memcmp(owf, want, 16), 0) << n;
    }
}

TEST_F(OldAcct, DamagedFilesAreRefused) {
    std::vector<uint8_t> good = oldacct_gen::build(sample());
    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> damage;
    } cases[] = {
        {"version 3", [](std::vector<uint8_t> &b) { put32(b.data(), kHdrVersion, 3); }},
        {"short header", [](std::vector<uint8_t> &b) { b.resize(100); }},
        {"user slots past the file",
         [](std::vector<uint8_t> &b) { put16(b.data(), kHdrUserSlots, 60000); }},
        {"access slots past the file",
         [](std::vector<uint8_t> &b) { put16(b.data(), kHdrAccessSlots, 60000); }},
        {"more users than slots", [](std::vector<uint8_t> &b) { put16(b.data(), kHdrUsers, 5); }},
        {"more access lists than slots",
         [](std::vector<uint8_t> &b) { put16(b.data(), kHdrAccesses, 17); }},
        {"tables cut", [](std::vector<uint8_t> &b) { b.resize(kUserTable + 10); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b = good;
        c.damage(b);
        write(b);
        EXPECT_EQ(open_file(accounts_path(), false, f), kBadFile);
        EXPECT_EQ(f.fd, -1);
    }
    // A partial last slot is no slot.
    std::vector<uint8_t> b = good;
    b.resize(b.size() - 1);
    write(b);
    ASSERT_EQ(open_file(accounts_path(), false, f), kOpened);
    EXPECT_EQ(f.whole_slots(), 4u);
    uint8_t slot[kSlotSize];
    EXPECT_NE(read_slot(f, 4, slot), 0);
    EXPECT_EQ(find_access(f, "/tmp"), -1);
    close_file(f);
    EXPECT_EQ(open_file(ozktest::root_path("datafiles/none"), false, f), kNoFile);
}

std::string changelog() {
    return ozktest::read_file(changelog_path());
}

TEST_F(OldAcct, StandaloneChangeWritesNoRecord) {
    write(oldacct_gen::build(sample()));
    ASSERT_EQ(open_file(accounts_path(), false, f), kOpened);
    ASSERT_EQ(record_change(f), 0);
    File again;
    ASSERT_EQ(open_file(accounts_path(), true, again), kOpened);
    EXPECT_EQ(get32(again.header, kHdrUserCount), 101u);
    EXPECT_EQ(get32(again.header, kHdrLocal + kCompCounter), 7u);
    EXPECT_EQ(get16(again.header, kHdrLogIndex), 0u);
    close_file(again);
    EXPECT_FALSE(ozktest::file_exists(changelog_path()));
}

TEST_F(OldAcct, PrimaryChangeLogWrapsAfter64) {
    Spec s = sample();
    s.role = kPrimary;
    s.user_count = 0xFFFFFFFF; // the next count wraps to 1, not 0
    write(oldacct_gen::build(s));
    ASSERT_EQ(open_file(accounts_path(), false, f), kOpened);
    ASSERT_EQ(record_change(f), 0);
    EXPECT_EQ(get32(f.header, kHdrUserCount), 1u);
    EXPECT_EQ(get16(f.header, kHdrLogIndex), 1u);
    EXPECT_EQ(get32(f.header, kHdrLocal + kCompCounter), 1u);
    EXPECT_EQ(get32(f.header, kHdrPrimary + kCompCounter), 1u);
    std::string log = changelog();
    ASSERT_EQ(log.size(), 2 * kLogRecord);
    const uint8_t *r = (const uint8_t *)log.data() + kLogRecord;
    EXPECT_EQ(get32(r, 0), 1u);
    EXPECT_EQ(r[4], 5);
    EXPECT_EQ(r[5], 2);
    EXPECT_EQ(text(r, 6, 21), "");
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(record_change(f), 0);
    EXPECT_EQ(get16(f.header, kHdrLogIndex), 1u); // round the ring once
    log = changelog();
    ASSERT_EQ(log.size(), 64 * kLogRecord);
    EXPECT_EQ(get32((const uint8_t *)log.data() + kLogRecord, 0), 65u);
    EXPECT_EQ(get32((const uint8_t *)log.data(), 0), 64u);
    EXPECT_EQ(get32((const uint8_t *)log.data() + 63 * kLogRecord, 0), 63u);
}

// The lock is a process's: a second process waits for it.
TEST_F(OldAcct, LockIsHeldAgainstAnotherProcess) {
    write(oldacct_gen::build(sample()));
    ASSERT_EQ(open_file(accounts_path(), false, f), kOpened);
    ASSERT_EQ(lock(f), 0);
    EXPECT_EQ(ozktest::run_in_child([] {
                  int fd = open(accounts_path().c_str(), O_RDWR);
                  struct flock l = {};
                  l.l_type = F_WRLCK;
                  l.l_whence = SEEK_SET;
                  l.l_start = 2147483647;
                  l.l_len = 1;
                  return fcntl(fd, F_SETLK, &l) == -1 ? 0 : 1;
              }),
              0);
    ASSERT_EQ(unlock(f), 0);
    EXPECT_EQ(ozktest::run_in_child([] {
                  File g;
                  if (open_file(accounts_path(), false, g) != kOpened)
                      return 2;
                  return lock(g) == 0 && unlock(g) == 0 ? 0 : 1;
              }),
              0);
}

} // namespace

namespace {

// A file whose access lists name its user ADMIN (by id) and its ADMINS group.
Spec checked() {
    Spec s;
    uint16_t uid = 1;
    for (const char *n : {"AB", "BA", "ADMIN"}) {
        oldacct_gen::User u;
        u.name = n;
        u.uid = uid++;
        s.users.push_back(u);
    }
    uint16_t admins = (uint16_t)(0x8000 | hash1("ADMINS", kGroupCount));
    s.access = {{"/home/projects/alpha/report.txt", {{admins, 0x01}, {3, 0x03}}},
                {"/tmp", {{admins, 0x7F}}}};
    return s;
}

// The offset in the image of the user hash slot that holds name.
size_t user_slot(const std::vector<uint8_t> &b, const std::string &name) {
    for (size_t off = kUserTable; off < kUserTable + 16 * kHashEntry; off += kHashEntry)
        if (text(b.data() + off, kUhName, kUhNameSize) == name)
            return off;
    return 0;
}

std::string check_text(File &f, bool verbose, Check *out = nullptr) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *m = open_memstream(&buf, &len);
    Check c = check_consistency(f, verbose, m);
    fclose(m);
    std::string s(buf, len);
    free(buf);
    if (out)
        *out = c;
    return s;
}

const char kAllValid[] = "The input file contains 3 user entries.  All are valid.\n\n"
                         "The input file contains 2 access entries.  All are valid.\n\n";

TEST_F(OldAcct, ConsistencyOfACleanFile) {
    write(oldacct_gen::build(checked()));
    ASSERT_EQ(open_file(accounts_path(), true, f), kOpened);
    Check c;
    EXPECT_EQ(check_text(f, true, &c), kAllValid);
    EXPECT_FALSE(c.problems());
    ASSERT_EQ(c.valid.size(), 5u);
    for (uint16_t i = 0; i < 5; i++) {
        EXPECT_EQ(c.valid[i].record, i);
        EXPECT_EQ(c.valid[i].kind, i < 3 ? kUserEntry : kAccessEntry);
    }
}

TEST_F(OldAcct, ConsistencyFindings) {
    const std::vector<uint8_t> good = oldacct_gen::build(checked());
    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> damage;
        std::string report;
        size_t valid;
    } cases[] = {
        {"a hash entry naming another record",
         [](std::vector<uint8_t> &b) { b[user_slot(b, "AB") + kUhName + 1] = 'C'; },
         "User hash entry points to a record with a different name:\n\texpected: AC\n\tfound: "
         "AB\n\tDiscarding the offending hash entry.\n"
         "The input file claims to contain 3 user entries.\n"
         "2 are valid and can be upgraded, 1 is invalid.\n\n"
         "The input file contains 2 access entries.  All are valid.\n"
         "\n1 unidentified user or access entries were discarded.\n\n",
         4},
        {"a hash entry past the records",
         [](std::vector<uint8_t> &b) { put16(b.data(), (uint32_t)user_slot(b, "BA"), 40); },
         "User hash entry lists BA; no corresponding record was found.\n\tDiscarding the "
         "offending hash entry.\n"
         "The input file claims to contain 3 user entries.\n"
         "2 are valid and can be upgraded, 1 is invalid.\n\n"
         "The input file contains 2 access entries.  All are valid.\n"
         "\n1 unidentified user or access entries were discarded.\n\n",
         4},
        {"a miscounted header", [](std::vector<uint8_t> &b) { put16(b.data(), kHdrUsers, 4); },
         "The input file claims to contain 4 user entries.\n"
         "The file actually contains 3 user entries.\n"
         "3 are valid and can be upgraded.\n\n"
         "The input file contains 2 access entries.  All are valid.\n\n",
         5},
        // The user with id 3 gone from the table: its record is unidentified, and the access
        // list that names it is fixable.
        {"an access entry of an unknown user",
         [](std::vector<uint8_t> &b) {
             size_t off = user_slot(b, "ADMIN");
             memset(b.data() + off, 0, kHashEntry);
             put16(b.data(), kHdrUsers, 2);
         },
         "Discarding non-existent user from access control list "
         "/home/projects/alpha/report.txt.\n"
         "The input file contains 2 user entries.  All are valid.\n\n"
         "The input file claims to contain 2 access entries.\n"
         "2 are usable and can be upgraded.\n"
         "Of the usable entries, 1 are valid and 1 is corrupt but fixable.\n"
         "The access entries contain 1 unknown users\n"
         "\n1 unidentified user or access entries were discarded.\n\n",
         4},
        {"extra bytes at the end", [](std::vector<uint8_t> &b) { b.resize(b.size() + 5, 7); },
         "The input file contains 3 user entries.  All are valid.\n\n"
         "The input file contains 2 access entries.  All are valid.\n"
         "\nExtra information was found at end of input file.\n\n",
         5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b = good;
        c.damage(b);
        write(b);
        ASSERT_EQ(open_file(accounts_path(), true, f), kOpened);
        Check got;
        EXPECT_EQ(check_text(f, true, &got), c.report);
        EXPECT_TRUE(got.problems());
        EXPECT_EQ(got.valid.size(), c.valid);
        close_file(f);
    }
}

} // namespace
