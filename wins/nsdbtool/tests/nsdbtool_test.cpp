// nsdbtool as a program: the dump of a fixture database byte for byte, backup through the
// control mailslot or by copy, restore and compact, the running checks, usage and exit codes.
#include "namtables.h"
#include "tooltest.h"

#include "core/mailslot.h"
#include "secstore/registry.h"
#include "secstore/reghelper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace winsfix;

namespace {

// The tail is appended as it stands, so callers give it a leading slash; without a tail the result
// is the directory itself.
std::string wins(const std::string &tail = "") {
    return ozktest::root_path("wins") + tail;
}

// The arguments are pasted into one command line: "-b -b" reaches the tool as two options and an
// empty string as none. The result keeps status, standard output and standard error apart, and the
// tests check them separately.
tooltest::Result nsdbtool(const std::string &args) {
    return tooltest::run(std::string(NSDBTOOL) + " " + args);
}

// Builds the twelve bytes of one stored address: 4 in the first byte, the address in host byte
// order at offset 4, zeros elsewhere. 0x0a010203 is the address the dump shows as 10.1.2.3.
std::vector<uint8_t> single(uint32_t ip) {
    std::vector<uint8_t> a(12, 0);
    a[0] = 4;
    memcpy(a.data() + 4, &ip, 4);
    return a;
}

struct Member {
    uint32_t owner, ts, ip;
};

// Packs a member list as a count word followed by 20 bytes per member, so two members take 4 + 2 *
// 20 = 44 bytes. The last three words of a member (4, address, 0) have the shape that single()
// gives to a lone address.
std::vector<uint8_t> members(std::initializer_list<Member> list) {
    std::vector<uint8_t> a(4 + 20 * list.size(), 0);
    uint32_t n = (uint32_t)list.size();
    memcpy(a.data(), &n, 4);
    size_t at = 4;
    for (const auto &m : list) {
        uint32_t w[5] = {m.owner, m.ts, 4, m.ip, 0};
        memcpy(a.data() + at, w, 20);
        at += 20;
    }
    return a;
}

// The name server's tables with one row of each kind, written through the store.
void make_fixture(bool with_names) {
    // Reset, unlink and JetInit run in this order so that a second call within one test, as in
    // DumpIsExact, begins with new files and does not add to the rows of the first call.
    StoreReset();
    unlink(wins("/wins.gdb").c_str());
    unlink(wins("/schema.gdb").c_str());
    JetInit(nullptr);
    ASSERT_EQ(JetCreateDatabase(0, wins("/wins.gdb").c_str(), nullptr, nullptr, 0), 0);
    JET_TABLEID nam, own;
    Columns c;
    ASSERT_TRUE(create_nam(&nam, &c));
    ASSERT_TRUE(create_own(&own, &c));
    if (with_names) {
        // The explicit length 16 keeps the trailing zero byte of a name. "\x1B" is a literal of
        // its own because the D after it would otherwise be read as a further hex digit. The row
        // with owner 250 must be absent from the dump, whereas MULTI appears although its owner 2
        // has no row in the owner table.
        const NameRow rows[] = {
            {std::string("AL\x7FHA          \0", 16), 0xF0, 0, 0x100000023ull, 1234,
             single(0x0a010203)},
            {std::string("GROUPN         \x1C", 16), 0x05, 1, 0x123, 0xFFFFFFFF,
             single(0x0a0000ff)},
            {std::string("SPECIAL        \x1C", 16), 0x2A, 1, 5, 6,
             members({{3, 77, 0xc0a80101}, {4, 88, 0xac100009}})},
            {std::string("MULTI          \0", 16), 0x4F, 2, 7, 5, members({{2, 55, 0x0a020202}})},
            {std::string("\x1B"
                         "DOMAIN        X",
                         16),
             0, 0, 1, 100, single(0x0a090807)},
            {std::string("SKIPPED        \0", 16), 0, 250, 1, 1, single(1)},
        };
        // Rows go in as AL, GROUPN, SPECIAL, MULTI and 0x1B DOMAIN, while kNames lists them by
        // their stored bytes with 0x1B first and MULTI before SPECIAL. A dump in insertion order
        // would therefore fail.
        for (const auto &r : rows)
            ASSERT_EQ(insert_name(nam, r), 0) << r.name;
    }
    ASSERT_EQ(insert_owner(own, 0, 0x0a010203, 0, 0x100000000ull, 0), 0);
    // The second owner has state 2 and a version below 2^32, so the dump is checked for an owner
    // in another state and for the short version form: 0x45 prints as 045.
    ASSERT_EQ(insert_owner(own, 1, 0x0a000005, 2, 0x45, 7), 0);
    StoreReset();
}

// The heading is kept apart from the rows because the dump of an empty name table prints it too.
const char kNameTable[] = "Name_to_address_table\n"
                          "---------------------\n";

// Flags are spelled out from their bits: 0x2a is 0x20 (P-NODE) + 0x08 (TOMBSTONE) + 0x02
// (SPECIAL_GROUP). A version prints as its high word and then its low word, which is padded to
// eight digits when the high word is not zero: 0x100000023 gives 100000023, 0x123 gives 0123. In
// the 0x1B name the first and the sixteenth byte change places, and timestamp 0xFFFFFFFF prints as
// -1.
const char kNames[] = "Name: XDOMAIN        <0x1B>\n"
                      "Timestamp: 100\n"
                      "VersionNo: 01\n"
                      "Flags: 0 (ACTIVE, UNIQUE, B-NODE, DYNAMIC, REMOTE)\n"
                      "Ownerid: 0\n"
                      "Address: 10.9.8.7 0xa090807\n"
                      "\n"
                      "Name: AL<0x7F>HA          <0x00>\n"
                      "Timestamp: 1234\n"
                      "VersionNo: 100000023\n"
                      "Flags: f0 (ACTIVE, UNIQUE, H-NODE, STATIC, LOCAL)\n"
                      "Ownerid: 0\n"
                      "Address: 10.1.2.3 0xa010203\n"
                      "\n"
                      "Name: GROUPN         <0x1C>\n"
                      "Timestamp: -1\n"
                      "VersionNo: 0123\n"
                      "Flags: 5 (RELEASED, NORMAL_GROUP, B-NODE, DYNAMIC, REMOTE)\n"
                      "Ownerid: 1\n"
                      "Address: 10.0.0.255 0xa0000ff\n"
                      "\n"
                      "Name: MULTI          <0x00>\n"
                      "Timestamp: 5\n"
                      "VersionNo: 07\n"
                      "Flags: 4f (DELETED, MULTIHOMED, M-NODE, DYNAMIC, REMOTE)\n"
                      "Ownerid: 2\n"
                      "NoOfMems: 1\n"
                      "\n"
                      "Ownerid: 2\n"
                      "Timestamp: 55\n"
                      "Address: 10.2.2.2 0xa020202\n"
                      "\n"
                      "\n"
                      "Name: SPECIAL        <0x1C>\n"
                      "Timestamp: 6\n"
                      "VersionNo: 05\n"
                      "Flags: 2a (TOMBSTONE, SPECIAL_GROUP, P-NODE, DYNAMIC, REMOTE)\n"
                      "Ownerid: 1\n"
                      "NoOfMems: 2\n"
                      "\n"
                      "Ownerid: 3\n"
                      "Timestamp: 77\n"
                      "Address: 192.168.1.1 0xc0a80101\n"
                      "\n"
                      "Ownerid: 4\n"
                      "Timestamp: 88\n"
                      "Address: 172.16.0.9 0xac100009\n"
                      "\n"
                      "\n";

// Both dumps in DumpIsExact end with this text, since make_fixture writes the two owner rows with
// or without names.
const char kOwners[] = "Owner_to_address_table\n"
                       "-----------------------\n"
                       "The ownerid is 0\n"
                       "Address:10.1.2.3 0xa010203\n"
                       "State: 0\n"
                       "VersionNo: 100000000\n"
                       "Uid: 0\n"
                       "\n"
                       "The ownerid is 1\n"
                       "Address:10.0.0.5 0xa000005\n"
                       "State: 2\n"
                       "VersionNo: 045\n"
                       "Uid: 7\n"
                       "\n";

// Holds the instance lock as a running server does.
int hold_instance_lock() {
    int fd = open(wins("/.LCK.wins").c_str(), O_RDWR | O_CREAT, 0644);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // Length 0 makes the lock run from this offset to the end of the file however far it grows,
    // and a lock may lie behind the last byte, so the file can stay empty.
    fl.l_start = 0x7FFFFFFF;
    fl.l_len = 0;
    // F_SETLK does not wait: if another process holds the range, the call fails at once and the
    // caller gets -1. On success the descriptor has to stay open, because closing it gives the
    // lock up.
    if (fd >= 0 && fcntl(fd, F_SETLK, &fl) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string dir_listing(const std::string &dir) {
    return tooltest::run("ls -la " + tooltest::quote(dir) + " | tail -n +2 | awk '{print $NF}'")
        .out;
}

} // namespace

class NsdbTool : public ::testing::Test {
protected:
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        // Both trees are removed before the installation, so databases, backups and mailslots of
        // an earlier test cannot change the result of the next.
        ozktest::remove_tree(wins());
        ozktest::remove_tree(ozktest::root_path("mailslot"));
        tooltest::install_root(MSG_DLL_DIR,
                               {"lsasrv.dll", "qvumsg.dll", "samsrv.dll", "netmsg.dll"},
                               {"wins", "mailslot"}, "");
        // A fatal assertion inside install_root returns from that function alone, so its failure
        // has to be asked for here before the registry is used.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(RegInit(0), 0u);
        ASSERT_EQ(T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm), 0u);
        ASSERT_NO_FATAL_FAILURE(set_backup_dir("")); // empty: the default directory
    }
    void TearDown() override {
        StoreReset();
        if (hklm)
            T_RegCloseKey(hklm);
    }
    // Stays null when SetUp returns early; TearDown runs even then and must not close a key that
    // was not opened.
    REGISTRY_HANDLE *hklm = nullptr;
    std::string bak() { return wins("/wins_bak"); }
    // Returns void because ASSERT_EQ needs that. Callers wrap it in ASSERT_NO_FATAL_FAILURE so
    // that a failed registry write also ends their test.
    void set_backup_dir(const std::string &value) {
        ASSERT_EQ(QvuRegSetString(hklm, "SYSTEM\\CurrentControlSet\\Services\\Wins\\Parameters",
                                  "BackupDirPath", value.c_str()),
                  0u);
    }
};

TEST_F(NsdbTool, UsageAndExitCodes) {
    const std::string usage = std::string("Usage: ") + NSDBTOOL +
                              " [ -b | -r | -c | -d ]\n"
                              "\t-b\tBackup WINS local database\n"
                              "\t-r\tRestore WINS local database\n"
                              "\t-c\tCompact WINS local database\n"
                              "\t-d\tDump WINS local database\n\n"
                              "      WINS server must be stopped if -r, -c or -d is specified.\n";
    struct Case {
        const char *args;
        int status;
        bool usage;
    } cases[] = {{"", 1, true}, {"-?", 1, true}, {"-x", 1, true}, {"-x -d", 1, true}};
    // In "-x -d" the unknown option decides: the run ends with the usage text and status 1
    // although a valid option follows.
    for (const auto &k : cases) {
        auto r = nsdbtool(k.args);
        EXPECT_EQ(r.status, k.status) << k.args;
        if (k.usage) {
            EXPECT_NE(r.err.find(usage), std::string::npos) << k.args << ": " << r.err;
        }
    }
    // The message libraries must be readable for the other user.
    ASSERT_EQ(chmod(ozktest::root().c_str(), 0755), 0);
    // The tool runs under user and group 65534 with no supplementary groups, so the refusal comes
    // from the user check and not from a missing database.
    auto r = tooltest::run("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                           std::string(NSDBTOOL) + " -d");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("must be run by root"), std::string::npos) << r.err;
}

TEST_F(NsdbTool, DumpIsExact) {
    ASSERT_NO_FATAL_FAILURE(make_fixture(true));
    auto r = nsdbtool("-d");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kNameTable) + kNames + kOwners);
    // The second fixture has owners but no names: the heading stays, "Empty Table" takes the place
    // of the rows, and the owner table follows unchanged.
    ASSERT_NO_FATAL_FAILURE(make_fixture(false));
    r = nsdbtool("-d");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kNameTable) + "\nEmpty Table\n\n" + kOwners);
}

TEST_F(NsdbTool, MissingFilesAreNotCreated) {
    std::string before = dir_listing(wins());
    auto d = nsdbtool("-d");
    // The dump reports the missing database on standard output and still exits with 0, while the
    // backup exits with 1. The text is compared letter for letter, spelling included.
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, "Datbase returned error -1804\n");
    auto b = nsdbtool("-b");
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.err.find("backed up to directory " + bak()), std::string::npos) << b.err;
    EXPECT_FALSE(ozktest::file_exists(wins("/wins.gdb")));
    EXPECT_FALSE(ozktest::file_exists(wins("/schema.gdb")));
}

TEST_F(NsdbTool, BackupCopiesTwiceAndRestoreBringsBack) {
    ASSERT_NO_FATAL_FAILURE(make_fixture(true));
    std::string rows = ozktest::read_file(wins("/wins.gdb"));
    std::string schema = ozktest::read_file(wins("/schema.gdb"));
    auto r = nsdbtool("-b -b");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string ok = "Successfully backup WINS database to directory " + bak() + ".\n\n";
    // Each -b makes a backup and reports it, so one run with two of them must print the message
    // twice; the second copy has to overwrite the first.
    EXPECT_EQ(r.err, ok + ok);
    EXPECT_EQ(ozktest::read_file(bak() + "/wins.gdb"), rows);
    EXPECT_EQ(ozktest::read_file(bak() + "/schema.gdb"), schema);

    // The live file is spoilt so that the comparison after -r can succeed only if the backup was
    // really copied back.
    ASSERT_TRUE(ozktest::write_file(wins("/wins.gdb"), "damaged"));
    r = nsdbtool("-r");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Successfully restore WINS database from directory " + bak() + ".\n\n");
    EXPECT_EQ(ozktest::read_file(wins("/wins.gdb")), rows);

    // Compacting is judged by the dump afterwards and not by the bytes of the file, so the file
    // may be laid out anew as long as the rows are the same.
    r = nsdbtool("-c");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Successfully compact WINS database.\n\n");
    r = nsdbtool("-d");
    EXPECT_EQ(r.out, std::string(kNameTable) + kNames + kOwners);
}

TEST_F(NsdbTool, BackupDirectoryFromTheRegistry) {
    ASSERT_NO_FATAL_FAILURE(make_fixture(false));
    std::string dir = ozktest::fresh_dir("elsewhere");
    ASSERT_NO_FATAL_FAILURE(set_backup_dir(dir));
    auto r = nsdbtool("-b");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ozktest::file_exists(dir + "/wins_bak/wins.gdb"));
    // A value that leaves no room for "/wins_bak" in 1023 bytes copies nothing anywhere.
    ASSERT_NO_FATAL_FAILURE(set_backup_dir(std::string(1020, 'x')));
    // 1020 bytes plus the 9 of "/wins_bak" make 1029. Both directions must fail without falling
    // back to the default directory, which the check after the loop confirms.
    for (const char *args : {"-b", "-r"}) {
        r = nsdbtool(args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.out, "") << args;
    }
    EXPECT_FALSE(ozktest::file_exists(bak()));
    EXPECT_FALSE(ozktest::file_exists(ozktest::root_path(std::string(1020, 'x'))));
}

TEST_F(NsdbTool, RunningServer) {
    ASSERT_NO_FATAL_FAILURE(make_fixture(true));
    std::string rows = ozktest::read_file(wins("/wins.gdb"));
    // A FIFO without a reader is what a killed server leaves: nothing is refused.
    ASSERT_EQ(mkfifo(ozktest::root_path("mailslot/ozkwins").c_str(), 0666), 0);
    auto r = nsdbtool("-d");
    EXPECT_EQ(r.out, std::string(kNameTable) + kNames + kOwners);
    ASSERT_EQ(unlink(ozktest::root_path("mailslot/ozkwins").c_str()), 0);

    // The instance lock alone: -r, -c, -d refused, -b cannot send.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = ozktest::start_child([&] {
        // The kernel kills the child when the test dies, so an aborted run does not leave a
        // process behind that still holds the lock.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int fd = hold_instance_lock();
        if (fd < 0)
            return 2;
        // The byte is written after the lock is taken; the parent waits for it, so the tool cannot
        // start before the lock exists.
        if (write(ready[1], "l", 1) != 1)
            return 3;
        pause();
        return 0;
    });
    ASSERT_GT(holder, 0);
    close(ready[1]);
    ASSERT_TRUE(ozktest::wait_event(ready[0], POLLIN));
    close(ready[0]);
    // Each refusal must print nothing on standard output and exit with 1. For -b the expected text
    // has no directory name in front of the full stop.
    struct Case {
        const char *args;
        const char *text;
    } cases[] = {
        {"-r", "cannot be restored while"},
        {"-c", "cannot be compacted or dumped"},
        {"-d", "cannot be compacted or dumped"},
        {"-b", "could not be backed up to directory ."},
    };
    for (const auto &k : cases) {
        r = nsdbtool(k.args);
        EXPECT_EQ(r.status, 1) << k.args;
        EXPECT_NE(r.err.find(k.text), std::string::npos) << k.args << ": " << r.err;
        EXPECT_EQ(r.out, "") << k.args;
    }
    // None of the four refused commands may have touched the live database.
    EXPECT_EQ(ozktest::read_file(wins("/wins.gdb")), rows);

    // With the mailslot read as well, -b hands the request over and copies nothing.
    int slot = -1;
    ASSERT_EQ(DosMakeMailslot("\\mailslot\\ozkwins", 100, 0, &slot), 0);
    r = nsdbtool("-b");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Backup request has been submitted to WINS server for further "
                     "processing.\n\n");
    // As large as the message size given to DosMakeMailslot, so whatever the slot accepts fits.
    // The request itself is the single byte "b".
    char buf[100];
    uint16_t got = 0, next = 0, prio = 0;
    ASSERT_EQ(DosReadMailslot(slot, buf, &got, &next, &prio, 10000), 0);
    EXPECT_EQ(std::string(buf, got), "b");
    EXPECT_FALSE(ozktest::file_exists(bak() + "/wins.gdb"));
    DosDeleteMailslot(slot);
    // The child sits in pause() and ends by this signal; it is then waited for so that neither
    // process nor lock reaches the next test.
    kill(holder, SIGTERM);
    ozktest::wait_child(holder);
}
