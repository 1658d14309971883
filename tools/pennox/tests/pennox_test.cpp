// pennox as a program over a test root with a fresh share database, ACL store and registry: adds
// from standard input, from a file and at the prompts, read back with the share calls; listing,
// single fields, delete and unshare, reshare, the print-queue setters, the ACL each added share
// gets, and the inputs it refuses without changing anything.
#include "core/alloc.h"
#include "core/ntacl.h"
#include "core/ntsd.h"
#include "core/shmem.h"
#include "ledger/ledger.h"
#include "secstore/acl.h"
#include "secstore/registry.h"
#include "secstore/security.h"
#include "secstore/share.h"
#include "svr5/lp.h"
#include "testsupport/ntfixtures.h"
#include "testsupport/support.h"
#include "tooltest.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using tooltest::quote;
using tooltest::Result;

class Pennox : public ::testing::Test {
protected:
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        // A segment under this root's key is left from an earlier root with the same inode.
        int seg = shmget(ftok(ozktest::root().c_str(), 'L'), 0, 0);
        if (seg >= 0)
            shmctl(seg, IPC_RMID, nullptr);
        tooltest::install_root(PENNOX_MSG_DLL_DIR,
                               {"lsasrv.dll", "qvumsg.dll", "samsrv.dll", "netmsg.dll"},
                               {"datafiles", "logs"}, "");
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ozktest::run_in_child([] {
                      if (!tooltest::provision_controller())
                          return 1;
                      if (RegInit(0) != 0)
                          return 2;
                      if (AclOpen(2) != 0)
                          return 3;
                      return AclClose() == 0 ? 0 : 4;
                  }),
                  0);
        disk = ozktest::fresh_dir("disk");
        // The segment a running server keeps: the ACL store builds the root descriptor, from
        // which a share's descriptor is assigned, from its control block.
        ASSERT_EQ(Shmem_create(20, 10, 4, 8, 200, 2, 2, 1, 1, 1, 10), 0);
        segment = true;
    }

    void TearDown() override {
        if (segment)
            Shmem_destroy();
    }

    // Runs the tool with the arguments, standard input from the text; as another user when uid
    // is given.
    static Result run(const std::vector<std::string> &args, const std::string &input = "",
                      int uid = -1) {
        std::string cmd;
        if (uid >= 0)
            cmd = "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) +
                  " --clear-groups ";
        cmd += PENNOX;
        for (const std::string &a : args)
            cmd += " " + quote(a);
        return tooltest::run(cmd, input);
    }

    // The share as the share calls read it; false when it is not there.
    static bool read_share(const std::string &name, SHAREENTRY *e) {
        memset(e, 0, sizeof *e);
        if (Share_open(0) != 1)
            return false;
        bool found = Share_read_sharename(name.c_str(), e) == 1;
        Share_close();
        return found;
    }

    static std::vector<std::string> names() {
        std::vector<std::string> v;
        if (Share_open(0) != 1)
            return v;
        SHAREENTRY e;
        memset(&e, 0, sizeof e);
        while (Share_read_next(&e) == 1)
            v.push_back(e.sharename);
        Share_close();
        return v;
    }

    static std::vector<std::string> sorted_names() {
        std::vector<std::string> v = names();
        std::sort(v.begin(), v.end());
        return v;
    }

    // The stored descriptor of a share's ACL path as "O:.. G:.. D:..", read in a child.
    static std::string share_acl(const std::string &share) {
        std::string s;
        int rc = tooltest::stored_sd("/$SHARE/file/" + share, 7, &s);
        return rc == 0 ? s : "none(" + std::to_string(rc) + ")";
    }

    // A line of eighteen quoted fields; fields not given are empty.
    static std::string line(std::vector<std::string> fields) {
        fields.resize(18);
        std::string l;
        for (const std::string &f : fields)
            l += (l.empty() ? "\"" : " \"") + f + "\"";
        return l + "\n";
    }

    std::string disk;
    bool segment = false;
};

// One line from standard input: every field of the record as the share calls read it back,
// with the defaults and conversions of each share type.
TEST_F(Pennox, AddFromStandardInputReadsBackEveryField) {
    Result r = run({"-a", "-i"}, line({"pub", "d", "Public files", "rwcx", "10", disk, "secret", "",
                                       "", "", "", "", "", "", "", "", "", ""}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "PUB added\n");
    SHAREENTRY e;
    ASSERT_TRUE(read_share("PUB", &e));
    EXPECT_STREQ(e.sharename, "PUB");
    EXPECT_EQ(e.type, 0);
    EXPECT_STREQ(e.remark, "Public files");
    EXPECT_EQ(e.perm, 0x000F);
    EXPECT_EQ(e.maxusers, 10);
    EXPECT_STREQ(e.physname, disk.c_str());
    // Upper-cased, then hashed: neither the typed nor the upper-cased text is kept.
    EXPECT_EQ(e.passwd_encrypted, 1);
    EXPECT_STRNE(e.passwd, "SECRET");
    EXPECT_STRNE(e.passwd, "secret");
    EXPECT_NE(e.passwd[0], 0);
    EXPECT_EQ(e.priority, 0);
    EXPECT_EQ(e.stoptime, 0);
    EXPECT_STREQ(e.parameters, "");

    // A printer: defaults for priority, until time and parameters; sequences parsed, the given
    // counts ignored; -e keeps the password as typed.
    r = run({"-a", "-e", "-i"},
            line({"laser", "p", "", "", "0", "lp1", "Ab1", "cat", "99", "1b,45;0", "7", "0C", "3",
                  "60", "0", "banner.txt", "", "Queue one"}));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(read_share("LASER", &e));
    EXPECT_EQ(e.type, 1);
    EXPECT_EQ(e.perm, 0x0006); // "wc"
    EXPECT_EQ(e.maxusers, 0xFFFF);
    EXPECT_STREQ(e.physname, "lp1");
    EXPECT_STREQ(e.passwd, "Ab1");
    EXPECT_EQ(e.passwd_encrypted, 0);
    EXPECT_STREQ(e.cmdstring, "cat");
    ASSERT_EQ(e.preset_cnt, 3u);
    EXPECT_EQ(std::string((char *)e.preset_seq, 3), std::string("\x1b\x45\x00", 3));
    ASSERT_EQ(e.post_cnt, 1u);
    EXPECT_EQ(e.post_seq[0], 0x0C);
    EXPECT_EQ(e.priority, 12);
    EXPECT_EQ(e.starttime, 60);
    EXPECT_EQ(e.stoptime, 1439);
    EXPECT_STREQ(e.separator, "banner.txt");
    EXPECT_STREQ(e.parameters, "COPIES=1 EJECT=AUTO BANNER=YES");
    EXPECT_STREQ(e.queue_remark, "Queue one");

    // Priority 0 of a printer becomes 5; IPC$ takes no path and its own remark.
    r = run({"-a", "-i"}, line({"laser2", "p", "", "", "", "lp2"}));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(read_share("LASER2", &e));
    EXPECT_EQ(e.priority, 20);
    r = run({"-a", "-i"}, line({"IPC$", "i", "", "", "", "/ignored"}));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(read_share("IPC$", &e));
    EXPECT_STREQ(e.physname, "");
    EXPECT_STREQ(e.remark, "Remote IPC");
    EXPECT_EQ(e.perm, 0x003F);
    // ADMIN$ takes the owner account's home directory and two users.
    r = run({"-a", "-i"}, line({"admin$", "d"}));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(read_share("ADMIN$", &e));
    EXPECT_NE(e.physname[0], 0);
    EXPECT_STREQ(e.remark, "Remote Admin");
    EXPECT_EQ(e.maxusers, 2);
}

// A file of lines: a bad line is reported with its number and skipped, the others are added;
// the status is that of the last line. An unreadable file fails without a message.
TEST_F(Pennox, AddFromFileSkipsABadLine) {
    std::string file = ozktest::root_path("shares.txt");
    ASSERT_TRUE(ozktest::write_file(file, line({"ONE", "d", "", "", "", disk}) + "\n" +
                                              line({"TWO", "d", "", "rwz", "", disk}) +
                                              line({"THREE", "d", "", "r", "", disk})));
    Result r = run({"-a", "-i", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("line 3: Illegal permission value \"rwz\""), std::string::npos) << r.err;
    EXPECT_EQ(sorted_names(), (std::vector<std::string>{"ONE", "THREE"}));

    ASSERT_TRUE(ozktest::write_file(file, line({"FOUR", "d", "", "", "", disk}) +
                                              line({"ONE", "d", "", "", "", disk})));
    r = run({"-a", "-i", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Entry ONE already exists"), std::string::npos) << r.err;
    EXPECT_EQ(sorted_names(), (std::vector<std::string>{"FOUR", "ONE", "THREE"}));

    r = run({"-a", "-i", ozktest::root_path("missing.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

// Each refused line: status 1, a message naming the fault, and the database as it was.
TEST_F(Pennox, RefusedLinesChangeNothing) {
    ASSERT_EQ(run({"-a", "-i"}, line({"HAVE", "d", "", "", "", disk})).status, 0);
    std::string p129(129, 'p'), seq301;
    for (int i = 0; i < 301; i++)
        seq301 += "1 ";
    struct Case {
        std::string input, message;
    } cases[] = {
        {line({"THIRTEENCHARS", "d", "", "", "", disk}), "Share name too long"},
        {line({"R", "d", std::string(49, 'r'), "", "", disk}), "Remark too long"},
        {line({"P", "d", "", "", "", "/" + p129}), "Local path too long"},
        {line({"W", "d", "", "", "", disk, std::string(15, 'w')}), "Password too long"},
        {line({"have", "d", "", "", "", disk}), "Entry HAVE already exists"},
        {line({"", "d", "", "", "", disk}), "No share name given."},
        {line({"A:B", "d", "", "", "", disk}), "Invalid"},
        {line({"A.", "d", "", "", "", disk}), "\tsharename can't end in ."},
        {line({"T", "z", "", "", "", disk}), "Illegal type"},
        {line({"T", "", "", "", "", disk}), "Illegal type"},
        {line({"T", "d", "", "rwq", "", disk}), "Illegal permission value"},
        {line({"T", "d", "", "", "65536", disk}), "Illegal maximum users"},
        {line({"T", "d", "", "", "12x", disk}), "Illegal maximum users"},
        {line({"T", "d"}), "No local path given."},
        {line({"T", "d", "", "", "", "/a b"}), "\tInvalid character ( ) in path."},
        {line({"T", "p", "", "", "", "q", "", "", "", "123"}), "invalid sequences"},
        {line({"T", "p", "", "", "", "q", "", "", "", seq301}), "invalid sequences"},
        {line({"T", "p", "", "", "", "q", "", "", "", "", "", "", "10"}), "Illegal priority"},
        {line({"T", "p", "", "", "", "q", "", "", "", "", "", "", "", "1440"}), "Illegal priority"},
        {"\"T\" \"d\" \"unclosed\n", "no closing double quote"},
        {"T d\n", "not enclosed in double quotes"},
        {"\"T\"\"d\"\n", "No blank after field 1"},
        {"\"" + std::string(1200, 'x') + "\"\n", "Line longer than 999 characters."},
        {"", "No share entry on standard input."},
    };
    for (const Case &c : cases) {
        Result r = run({"-a", "-i"}, c.input);
        EXPECT_EQ(r.status, 1) << c.input;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.input << " -> " << r.err;
        EXPECT_EQ(r.out, "") << c.input;
        EXPECT_EQ(names(), std::vector<std::string>{"HAVE"}) << c.input;
    }
    // A name ending in two dots passes the end check.
    EXPECT_EQ(run({"-a", "-i"}, line({"A..", "d", "", "", "", disk})).status, 0);
}

// The listing line of each share and single fields, which print numbers where the listing
// shows words.
TEST_F(Pennox, ListAndFields) {
    ASSERT_EQ(run({"-a", "-i"}, line({"DOCS", "d", "Docs", "rwcxdap", "", disk})).status, 0);
    ASSERT_EQ(
        run({"-a", "-e", "-i"}, line({"LP", "p", "Printer", "wcs", "3", "lp1", "", "cmd", "", "1b",
                                      "", "0c 0d", "2", "10", "20", "sep", "P=1", "QR"}))
            .status,
        0);
    Result r = run({"-l"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The database hands its records out in key order, and a new record's key starts from the
    // clock: either share may come first, the running index does not change.
    const std::string docs = "DOCS:d:Docs:rwcxdap:UNLIMITED:" + disk + ":::0::0::0:0:0::::::\n",
                      lp = "LP:p:Printer:wcs:3:lp1::cmd:1:1B:2:0C 0D:2:10:20:sep:P=1:QR:::\n";
    EXPECT_TRUE(r.out == "0> " + docs + "1> " + lp || r.out == "0> " + lp + "1> " + docs) << r.out;
    r = run({"-l", "lp"});
    EXPECT_EQ(r.out, "0> LP:p:Printer:wcs:3:lp1::cmd:1:1B:2:0C 0D:2:10:20:sep:P=1:QR:::\n");
    r = run({"-l", "NOPE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't find sharename NOPE\n");

    struct Field {
        const char *share, *n, *text;
    } fields[] = {
        {"DOCS", "1", "DOCS"}, {"DOCS", "2", "d"}, {"DOCS", "4", "rwcxdap"}, {"DOCS", "5", "65535"},
        {"LP", "5", "3"},      {"LP", "10", "1B"}, {"LP", "11", "2"},        {"LP", "12", "0C 0D"},
        {"LP", "13", "2"},     {"LP", "15", "20"}, {"LP", "18", "QR"},       {"LP", "20", ""},
    };
    for (const Field &f : fields) {
        r = run({"-f", f.share, f.n});
        EXPECT_EQ(r.status, 0) << f.share << " " << f.n << ": " << r.err;
        EXPECT_EQ(r.out, f.text) << f.share << " " << f.n;
    }
    for (const char *bad : {"0", "21", "x", ""}) {
        r = run({"-f", "DOCS", bad});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_EQ(r.err, "invalid field number\n") << bad;
    }
    // The field number is not an option: the options after it are not processed.
    r = run({"-f", "DOCS", "1", "-d", "DOCS"});
    EXPECT_EQ(r.out, "DOCS");
    EXPECT_EQ(names().size(), 2u);
}

// A disk share is deleted; a printer share is first unshared (kept under its queue name, its
// password cleared), and the second delete on the queue name removes it. -o shares it again.
TEST_F(Pennox, DeleteUnshareAndReshare) {
    ASSERT_EQ(run({"-a", "-i"}, line({"DOCS", "d", "", "", "", disk})).status, 0);
    ASSERT_EQ(run({"-a", "-i"}, line({"PRN", "p", "", "", "", "laserq", "pw"})).status, 0);
    Result r = run({"-d", "DOCS"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "DOCS deleted\n");
    r = run({"-d", "DOCS"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't find sharename DOCS\n");

    r = run({"-d", "PRN"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "PRN unshared\n");
    SHAREENTRY e;
    EXPECT_FALSE(read_share("PRN", &e));
    ASSERT_TRUE(read_share("LASERQ", &e));
    EXPECT_EQ(e.perm & 0x0100, 0x0100);
    EXPECT_STREQ(e.passwd, "");
    EXPECT_EQ(run({"-f", "LASERQ", "4"}).out, "wcn");

    // Reshare: refused names and queues first, then the queue under a new name.
    EXPECT_EQ(run({"-o", "", "laserq"}).err, "no sharename given\n");
    ASSERT_EQ(run({"-a", "-i"}, line({"BUSY", "d", "", "", "", disk})).status, 0);
    EXPECT_EQ(run({"-o", "busy", "laserq"}).err, "sharename BUSY in use\n");
    EXPECT_EQ(run({"-o", "NEWPRN", "otherq"}).err, "Can't find print queue otherq\n");
    EXPECT_EQ(run({"-o", "NEWPRN"}).status, 1);
    r = run({"-o", "newprn", "LASERQ"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Reshared print queue\n");
    EXPECT_FALSE(read_share("LASERQ", &e));
    ASSERT_TRUE(read_share("NEWPRN", &e));
    EXPECT_EQ(e.perm & 0x4100, 0);
    EXPECT_STREQ(e.physname, "laserq");

    // Unshare and delete again; the unshare whose queue name is taken keeps the share.
    ASSERT_EQ(run({"-d", "NEWPRN"}).status, 0);
    r = run({"-d", "LASERQ"});
    EXPECT_EQ(r.out, "LASERQ deleted\n");
    ASSERT_EQ(run({"-a", "-i"}, line({"P2", "p", "", "", "", "busy"})).status, 0);
    r = run({"-d", "P2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error unsharing entry\n");
    ASSERT_TRUE(read_share("P2", &e));
    EXPECT_EQ(e.perm & 0x0100, 0);
    EXPECT_EQ(sorted_names(), (std::vector<std::string>{"BUSY", "P2"}));
}

// The Everyone entry each added share gets from its letters, owner and group Local System; the
// administrative shares get none; -U grants full access to disk shares, -X restores the letters.
TEST_F(Pennox, AclFromPermissionLetters) {
    struct Case {
        const char *name, *perm, *dacl;
    } cases[] = {
        {"R", "r", "0/0/1200a9/S-1-1-0"},    {"RX", "rx", "0/0/1200a9/S-1-1-0"},
        {"W", "rw", "0/0/1301bf/S-1-1-0"},   {"C", "c", "0/0/1301bf/S-1-1-0"},
        {"D", "rd", "0/0/1f01ff/S-1-1-0"},   {"A", "a", "0/0/1f01ff/S-1-1-0"},
        {"P", "p", "0/0/1f01ff/S-1-1-0"},    {"ALL", "rwcxda", "0/0/1f01ff/S-1-1-0"},
        {"NONE", "s", "1/0/1f01ff/S-1-1-0"}, {"HELD", "ng", "1/0/1f01ff/S-1-1-0"},
    };
    for (const Case &c : cases) {
        Result r = run({"-a", "-i"}, line({c.name, "d", "", c.perm, "", disk}));
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(share_acl(c.name), std::string("O:S-1-5-18 G:S-1-5-18 D:") + c.dacl) << c.name;
    }
    ASSERT_EQ(run({"-a", "-i"}, line({"NETLOGON", "d", "", "r", "", disk})).status, 0);
    EXPECT_EQ(share_acl("NETLOGON"), "none(512)");

    ASSERT_EQ(run({"-a", "-i"}, line({"PRN", "p", "", "", "", "q1"})).status, 0);
    EXPECT_EQ(share_acl("PRN"), "O:S-1-5-18 G:S-1-5-18 D:0/0/1301bf/S-1-1-0");
    ASSERT_EQ(run({"-U"}).status, 0);
    EXPECT_EQ(share_acl("PRN"), "O:S-1-5-18 G:S-1-5-18 D:0/0/1301bf/S-1-1-0");
    EXPECT_EQ(share_acl("R"), "O:S-1-5-18 G:S-1-5-18 D:0/0/1f01ff/S-1-1-0");
    EXPECT_EQ(share_acl("NONE"), "O:S-1-5-18 G:S-1-5-18 D:0/0/1f01ff/S-1-1-0");
    ASSERT_EQ(run({"-X"}).status, 0);
    EXPECT_EQ(share_acl("R"), "O:S-1-5-18 G:S-1-5-18 D:0/0/1200a9/S-1-1-0");
    EXPECT_EQ(share_acl("NONE"), "O:S-1-5-18 G:S-1-5-18 D:1/0/1f01ff/S-1-1-0");
    EXPECT_EQ(share_acl("NETLOGON"), "none(512)");
}

// The print-queue setters with and without values, their range checks and messages.
TEST_F(Pennox, PrintQueueSetters) {
    ASSERT_EQ(run({"-a", "-i"}, line({"PRN", "p", "", "", "", "q1"})).status, 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err, field, value;
    } cases[] = {
        {{"-g", "PRN", "100"}, 0, "Wrote new start/stop time\n", "", "14", "100"},
        {{"-g", "PRN"}, 0, "Wrote new start/stop time\n", "", "14", "0"},
        {{"-h", "PRN", "200"}, 0, "Wrote new start/stop time\n", "", "15", "200"},
        {{"-h", "PRN"}, 0, "Wrote new start/stop time\n", "", "15", "1439"},
        {{"-h", "PRN", "1440"}, 1, "", "invalid untiltime 1440\n", "15", "1439"},
        {{"-g", "PRN", "9x"}, 1, "", "invalid starttime 9x\n", "14", "0"},
        {{"-r", "PRN", "1b,45 0"}, 0, "Wrote new sequence\n", "", "10", "1B 45 00"},
        {{"-r", "PRN", "123"},
         1,
         "",
         "This string contains invalid sequences.\n",
         "10",
         "1B 45 00"},
        {{"-s", "PRN", "ff"}, 0, "Wrote new sequence\n", "", "12", "FF"},
        {{"-s", "PRN"}, 0, "Wrote new sequence\n", "", "11", "0"},
        {{"-m", "PRN", "COPIES=2"}, 0, "Wrote new parameters\n", "", "17", "COPIES=2"},
        {{"-m", "PRN"}, 0, "Wrote new parameters\n", "", "17", "COPIES=1 EJECT=AUTO BANNER=YES"},
        {{"-p", "PRN", std::string(300, 'c')},
         0,
         "Wrote new command string\n",
         "",
         "8",
         std::string(255, 'c')},
        {{"-b", "PRN", "/etc/banner"}, 0, "Wrote new separator file\n", "", "16", "/etc/banner"},
        {{"-b", "PRN"}, 0, "Wrote new separator file\n", "", "16", ""},
        {{"-g", "NOPE", "1"}, 1, "", "Can't find printer named NOPE\n", "14", "0"},
    };
    for (const Case &c : cases) {
        Result r = run(c.args);
        std::string what = c.args[0] + " " + c.args[1];
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(run({"-f", "PRN", c.field}).out, c.value) << what;
    }
}

// The prompts: a long name is cut to 12, an existing name, a bad type and bad letters are asked
// again; IPC$ asks no path.
TEST_F(Pennox, InteractiveAdd) {
    ASSERT_EQ(run({"-a", "-i"}, line({"TAKEN", "d", "", "", "", disk})).status, 0);
    Result r =
        run({"-a"}, "taken\n  abcdefghijklmnop\nz\nd\n" + disk + "\nA remark\nrwq\nrw\n\n\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("For those fields that are not mandatory and that you\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("Type (d|p|c|i)? [d] "), std::string::npos);
    EXPECT_NE(r.out.find("Permissions(rwcxdaps)? [rwcxda] "), std::string::npos);
    EXPECT_NE(r.out.find("ABCDEFGHIJKL added\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Entry TAKEN already exists\n"), std::string::npos);
    EXPECT_NE(r.err.find("Illegal type. Use ONE of the following:\n"), std::string::npos);
    EXPECT_NE(r.err.find("Illegal permission value."), std::string::npos);
    SHAREENTRY e;
    ASSERT_TRUE(read_share("ABCDEFGHIJKL", &e));
    EXPECT_STREQ(e.remark, "A remark");
    EXPECT_EQ(e.perm, 0x0003);
    EXPECT_EQ(e.maxusers, 0xFFFF);
    EXPECT_STREQ(e.physname, disk.c_str());

    r = run({"-a"}, "IPC$\n\n\n\n\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Local path"), std::string::npos);
    ASSERT_TRUE(read_share("IPC$", &e));
    EXPECT_EQ(e.type, 3);
    EXPECT_STREQ(e.remark, "Remote IPC");

    // A printer: priority 10 or more is asked again; "unlimited" may be typed.
    r = run({"-a"}, "prn\np\nlpq\n\n\n12\n3\nQueue\nunlimited\n\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Illegal print job priority. Must be between 0 and 9.\n"),
              std::string::npos);
    ASSERT_TRUE(read_share("PRN", &e));
    EXPECT_EQ(e.type, 1);
    EXPECT_EQ(e.perm, 0x0006);
    EXPECT_EQ(e.priority, 12);
    EXPECT_STREQ(e.queue_remark, "Queue");
    EXPECT_EQ(e.maxusers, 0xFFFF);
    EXPECT_EQ(e.stoptime, 1439);

    // The input ends before the share is complete: nothing is added.
    r = run({"-a"}, "HALF\nd\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(read_share("HALF", &e));
}

// Start-up refusals and the command line: not root, no arguments, unknown options; -n makes an
// empty database.
TEST_F(Pennox, CommandLine) {
    Result r = run({"-l"}, "", 65534);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "You must be running as root to use this command.\n");
    r = run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Sharefile entry format:\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\t\t\"-e\" - do not encrypt passwd, it's already done.\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("\t\tuse \"\" for default string fields.\n"), std::string::npos);
    EXPECT_NE(r.err.find("-v        \" - debugging on (must be the first option)\n"),
              std::string::npos);
    for (const char *bad : {"-z", "-?", "-d"}) {
        r = run({bad});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.err.find("Usage:\n"), std::string::npos) << bad;
    }

    ASSERT_EQ(run({"-a", "-i"}, line({"DOCS", "d", "", "", "", disk})).status, 0);
    r = run({"-n"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "New sharefile has been created.\n");
    EXPECT_TRUE(names().empty());

    // A failure among several options sets the status; the others are still done.
    ASSERT_EQ(run({"-a", "-i"}, line({"DOCS", "d", "", "", "", disk})).status, 0);
    r = run({"-d", "NOPE", "-d", "DOCS"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "DOCS deleted\n");
}

#ifdef LPSCHED
// -q with the scheduler running: the shared printer shares whose queue is a class, the lookup of
// one queue and its refusals.
TEST_F(Pennox, PrinterClasses) {
    ASSERT_TRUE(lp_makedir("/etc/lp/classes") == 0 || errno == EEXIST);
    for (const char *name : {"cls1", "cls2"}) {
        char member[] = "p1";
        char *members[] = {member, nullptr};
        CLASS c = {const_cast<char *>(name), members};
        ASSERT_EQ(putclass(name, &c), 0) << name << ": " << strerror(errno);
    }
    ASSERT_EQ(run({"-a", "-i"}, line({"PRN", "p", "", "", "", "cls1"})).status, 0);
    ASSERT_EQ(run({"-a", "-i"}, line({"PLAIN", "p", "", "", "", "p1"})).status, 0);
    ASSERT_EQ(run({"-a", "-i"}, line({"HELD", "p", "", "", "", "cls2"})).status, 0);
    ASSERT_EQ(run({"-d", "HELD"}).status, 0);

    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execl(LPSCHED, LPSCHED, "-f", (char *)nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    char fifo[4096];
    ASSERT_NE(lp_path(LP_FIFO, fifo, sizeof fifo), nullptr);
    for (int i = 0; i < 500 && access(fifo, F_OK) != 0; i++)
        usleep(10000);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"-q"}, 0, "PRN\n", ""},
        {{"-q", "cls1"}, 0, "PRN", ""},
        {{"-q", "p1"}, 1, "", ""},
        {{"-q", "nosuch"}, 1, "", ""},
        {{"-q", "cls2"}, 1, "", "cls2 unshared or pending delete.\n"},
    };
    for (const Case &c : cases) {
        Result r = run(c.args);
        std::string what = c.args.size() > 1 ? c.args[1] : "-q";
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.err) << what;
    }
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
}
#endif

// -q without a scheduler ends the tool at once with status 0: the options after it are not done.
TEST_F(Pennox, PrinterClassesWithoutScheduler) {
    ASSERT_EQ(run({"-a", "-i"}, line({"PRN", "p", "", "", "", "q1"})).status, 0);
    Result r = run({"-q"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    r = run({"-q", "q1", "-d", "PRN"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(names(), std::vector<std::string>{"PRN"});
}

} // namespace
