// volumemig as a program: share files of both versions copied into the share database and read
// back byte for byte, free slots and the header skipped, an existing share replaced, a cut last
// record, and the silence of every outcome without -v.
#include "secstore/registry.h"
#include "secstore/share.h"
#include "svc/sharefile.h"
#include "testsupport/support.h"
#include "tooltest.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using tooltest::Result;

class Volumemig : public ::testing::Test {
protected:
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        tooltest::install_share_root(VOLUMEMIG_MSG_DLL_DIR);
        if (HasFatalFailure())
            return;
        unlink(sharefile_path().c_str());
    }

    static Result run(const std::string &args, int uid = -1) {
        std::string cmd;
        if (uid >= 0)
            cmd = "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) +
                  " --clear-groups ";
        return tooltest::run(cmd + VOLUMEMIG + (args.empty() ? "" : " " + args));
    }

    // The share as the share calls read it, packed into the 1500-byte image with a zero resume
    // key; empty when it is not there.
    static std::string stored_image(const std::string &name) {
        std::string path = ozktest::root_path("image");
        ozktest::remove_tree(path);
        int rc = ozktest::run_in_child([&] {
            SHAREENTRY e;
            memset(&e, 0, sizeof e);
            if (Share_open(0) != 1 || Share_read_sharename(name.c_str(), &e) != 1)
                return 1;
            Share_close();
            e.resume_key = 0;
            unsigned char rec[SHAREFILE_V2_RECORD];
            sharefile_pack(&e, rec);
            return ozktest::write_file(path, std::string((char *)rec, sizeof rec)) ? 0 : 2;
        });
        return rc == 0 ? ozktest::read_file(path) : "";
    }

    static int share_count() {
        return ozktest::exit_code(ozktest::run_in_child([] {
            if (Share_open(0) != 1)
                return 100;
            SHAREENTRY e;
            memset(&e, 0, sizeof e);
            int n = 0;
            while (Share_read_next(&e) == 1)
                n++;
            Share_close();
            return n;
        }));
    }

    // Record i of the share file (the header is record 0) as a 1500-byte image: a version 1
    // record is padded with zero bytes, the resume key bytes are zero.
    static std::string file_record(int version, int i) {
        size_t size = version == 1 ? SHAREFILE_V1_RECORD : SHAREFILE_V2_RECORD;
        std::string rec = ozktest::read_file(sharefile_path()).substr(size * size_t(i), size);
        rec.resize(SHAREFILE_V2_RECORD, '\0');
        memset(&rec[1496], 0, 4);
        return rec;
    }

    static SHAREENTRY disk_share(const char *name, const char *remark) {
        SHAREENTRY e;
        memset(&e, 0, sizeof e);
        strcpy(e.sharename, name);
        e.type = 0;
        strcpy(e.remark, remark);
        e.perm = 0x7F;
        e.maxusers = 0xFFFF;
        strcpy(e.physname, "/home/pub");
        // A hash as the file holds it: stored unchanged, with its flag.
        strcpy(e.passwd, "abQ9xLmN0pZr2");
        e.passwd_encrypted = 1;
        e.resume_key = 0x11223344;
        return e;
    }

    static SHAREENTRY printer_share() {
        SHAREENTRY e;
        memset(&e, 0, sizeof e);
        strcpy(e.sharename, "LASER");
        e.type = 1;
        strcpy(e.remark, "Second floor");
        e.perm = 0x06;
        e.maxusers = 5;
        strcpy(e.physname, "lp1");
        strcpy(e.passwd, "plain");
        strcpy(e.cmdstring, "cat");
        e.preset_cnt = 3;
        memcpy(e.preset_seq, "\x1b\x45\x00", 3);
        e.post_cnt = 2;
        memcpy(e.post_seq, "\x0c\x1b", 2);
        e.priority = 12;
        e.starttime = 60;
        e.stoptime = 1439;
        strcpy(e.separator, "banner.txt");
        strcpy(e.parameters, "COPIES=1");
        strcpy(e.queue_remark, "Queue one");
        strcpy(e.driver_name, "LJ4");
        strcpy(e.driver_data, "data");
        return e;
    }
};

// Both versions: every used record is stored as the file holds it (a version 1 record with
// the bytes from 1397 on zero), the header and a free slot are skipped, nothing is printed.
TEST_F(Volumemig, CopiesEveryRecordOfBothVersions) {
    for (int version : {1, 2}) {
        SCOPED_TRACE("version " + std::to_string(version));
        ASSERT_EQ(ozktest::run_in_child([] { return Share_open(SHARE_OPEN_CREATE) == 1 ? 0 : 1; }),
                  0);
        SHAREENTRY free_slot = disk_share("", "left from a deleted share");
        std::vector<SHAREENTRY> v = {disk_share("PUB", "Public"), free_slot, printer_share()};
        ASSERT_EQ(sharefile_write(sharefile_path().c_str(), version, v.data(), v.size()), 0);

        Result r = run("");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(share_count(), 2);
        EXPECT_EQ(stored_image("PUB"), file_record(version, 1));
        EXPECT_EQ(stored_image("LASER"), file_record(version, 3));
        std::string laser = stored_image("LASER");
        ASSERT_EQ(laser.size(), SHAREFILE_V2_RECORD);
        EXPECT_EQ(laser.substr(1397, 3), version == 1 ? std::string(3, '\0') : "LJ4");
        EXPECT_EQ(stored_image("PUB")[214], 1) << "hashed-password flag as in the file";

        r = run("-v -v");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Read share:  PUB\nRead share:  LASER\nEnd of file reached.\n");
    }
}

TEST_F(Volumemig, ReplacesAShareOfTheSameName) {
    SHAREENTRY old = disk_share("PUB", "Before");
    ASSERT_EQ(ozktest::run_in_child(
                  [&] { return Share_open(0) == 1 && Share_write_new(&old, 0) == 1 ? 0 : 1; }),
              0);
    SHAREENTRY now = disk_share("pub", "After");
    ASSERT_EQ(sharefile_write(sharefile_path().c_str(), 2, &now, 1), 0);
    Result r = run("-v");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(share_count(), 1);
    EXPECT_EQ(stored_image("PUB"), file_record(2, 1));
}

// The last record ends early: the records before it stay stored and the exit status is 255.
TEST_F(Volumemig, ACutLastRecordFailsAfterTheEarlierOnes) {
    std::vector<SHAREENTRY> v = {disk_share("ONE", "First"), disk_share("TWO", "Second")};
    ASSERT_EQ(sharefile_write(sharefile_path().c_str(), 2, v.data(), v.size()), 0);
    std::string data = ozktest::read_file(sharefile_path());
    ASSERT_EQ(truncate(sharefile_path().c_str(), off_t(data.size() - 100)), 0);

    Result r = run("");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(share_count(), 1);
    EXPECT_EQ(stored_image("ONE"), file_record(2, 1));

    r = run("-v");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Read share:  ONE\nDidn't read correct size. Got 1400, expected 1500.\n"
                     "Failed to get record.\n");
}

// Each way the tool ends: its status, silent without -v, the message with it.
TEST_F(Volumemig, OutcomesAndTheirMessages) {
    struct Case {
        const char *what;
        std::string file; // "-" no share file
        int status;
        const char *verbose;
    };
    std::string header1 = std::string(1, '\0') + "sharefile" + std::string(1390, '\0');
    std::string header2 = std::string(1, '\0') + "ShareQvu4.0" + std::string(1488, '\0');
    const Case cases[] = {
        {"no share file", "-", 255, "Open of sharefile failed:  2\n"},
        {"empty file", "", 255, "Unknown sharefile version.\n"},
        {"short header", header1.substr(0, 1399), 255, "Unknown sharefile version.\n"},
        {"unknown tag", std::string(1, '\0') + "ShareQvu5.0" + std::string(1488, '\0'), 255,
         "Unknown sharefile version.\n"},
        {"version 1 header only", header1, 0, "End of file reached.\n"},
        {"version 2 header only", header2, 0, "End of file reached.\n"},
        // A version 2 header shorter than a version 2 record is a cut record.
        {"version 2 header cut", header2.substr(0, 1450), 255,
         "Didn't read correct size. Got 1450, expected 1500.\nFailed to get record.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(sharefile_path().c_str());
        if (c.file != "-") {
            ASSERT_TRUE(ozktest::write_file(sharefile_path(), c.file));
        }
        Result r = run("");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out + r.err, "");
        r = run("-v");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.verbose);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(share_count(), 0);
    }
}

TEST_F(Volumemig, UsageAndRoot) {
    Result r = run("-x");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, std::string("Usage: ") + VOLUMEMIG + " [-v(erbose)]\n");

    SHAREENTRY e = disk_share("PUB", "Public");
    ASSERT_EQ(sharefile_write(sharefile_path().c_str(), 2, &e, 1), 0);
    // The message files are read by the caller.
    ASSERT_EQ(chmod(ozktest::root().c_str(), 0755), 0);
    r = run("-v", 65534);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, 34), "This program must be run by root.\n");
    EXPECT_EQ(share_count(), 0);
}

} // namespace
