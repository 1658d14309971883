// shareimport as a program: registry share definitions written here as REG_BINARY values are
// added to the share database field by field and removed from the registry after a full import;
// read errors, values that do not hold together and write failures leave the registry as it
// was.
#include "secstore/registry.h"
#include "secstore/share.h"
#include "sharevalue.h"
#include "testsupport/support.h"
#include "tooltest.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using tooltest::Result;

const char kShares[] = "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares";

void put32(std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// The helpers do their registry and share database work in child processes, so handles opened
// there end with the child. Results come back as an exit code or through a file under the test
// root.
class Shareimport : public ::testing::Test {
protected:
    // Gives each test an empty registry and share database. MalformedValuesAreReadErrors calls it
    // again between its cases so that one case's definitions do not reach the next.
    void SetUp() override {
        OZK_REQUIRE_ROOT();
        ozktest::remove_tree(ozktest::root_path("datafiles"));
        tooltest::install_share_root(SHAREIMPORT_MSG_DLL_DIR);
        if (HasFatalFailure())
            return;
    }

    // A negative uid keeps the caller's identity; otherwise setpriv switches user and group and
    // drops the supplementary groups before it starts the program.
    static Result run(int uid = -1) {
        std::string cmd;
        if (uid >= 0)
            cmd = "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) +
                  " --clear-groups ";
        return tooltest::run(cmd + SHAREIMPORT);
    }

    // Writes each value as the unnamed REG_BINARY value of Shares\<name>.
    static void define(const std::map<std::string, std::string> &values) {
        // The child's exit code tells which step failed, 1 to 4 in order. A failed ASSERT returns
        // from this helper only, and the calling test carries on.
        ASSERT_EQ(ozktest::run_in_child([&] {
                      if (RegInit(1) != 0)
                          return 1;
                      REGISTRY_HANDLE *hklm = nullptr;
                      if (T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm) != 0)
                          return 2;
                      for (auto &[name, value] : values) {
                          REGISTRY_HANDLE *key = nullptr;
                          uint32_t disp = 0;
                          std::string path = std::string(kShares) + "\\" + name;
                          if (T_RegCreateKeyEx(hklm, path.c_str(), 0, "", 0, REG_KEY_ALL_ACCESS,
                                               nullptr, &key, &disp) != 0)
                              return 3;
                          // The empty value name addresses the key's unnamed value, the one
                          // import() queries. The size is passed explicitly because the data
                          // contains zero bytes.
                          if (T_RegSetValueEx(key, "", 0, REG_BINARY, value.data(),
                                              uint32_t(value.size())) != 0)
                              return 4;
                          T_RegCloseKey(key);
                      }
                      return 0;
                  }),
                  0);
    }

    // The sub-key names of the Shares key, sorted; {"-"} when the key is missing.
    static std::vector<std::string> defined() {
        std::string path = ozktest::root_path("names");
        // An old file is removed first, so a child that fails cannot leave an earlier answer to be
        // read.
        ozktest::remove_tree(path);
        int rc = ozktest::run_in_child([&] {
            REGISTRY_HANDLE *hklm = nullptr, *key = nullptr;
            if (RegInit(1) != 0 || T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm) != 0)
                return 1;
            std::string text;
            // A missing key must differ from a key without sub-keys: the first gives {"-"}, the
            // second an empty list.
            if (T_RegOpenKeyEx(hklm, kShares, 0, REG_KEY_ALL_ACCESS, &key) != 0) {
                text = "-\n";
            } else {
                char name[256];
                for (uint32_t i = 0;; i++) {
                    uint32_t n = sizeof name;
                    if (T_RegEnumKeyEx(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != 0)
                        break;
                    text += std::string(name) + "\n";
                }
            }
            return ozktest::write_file(path, text) ? 0 : 2;
        });
        std::vector<std::string> v;
        // No test expects this entry, so a failed child shows up as a mismatch and not as an empty
        // key.
        if (rc != 0)
            return {"error"};
        std::string text = ozktest::read_file(path);
        // Each pass cuts the text up to the next newline and continues behind it, so
        // "PUB\nLASER\n" gives two names. Text after the last newline would be dropped.
        for (size_t p = 0, nl; (nl = text.find('\n', p)) != std::string::npos; p = nl + 1)
            v.push_back(text.substr(p, nl - p));
        // Sorting frees the expectations from the order in which the registry enumerates.
        std::sort(v.begin(), v.end());
        return v;
    }

    // The record travels as its raw bytes through a file, which works because child and parent
    // share one structure layout. A size other than that of SHAREENTRY is reported as a failure.
    static bool read_share(const std::string &name, SHAREENTRY *e) {
        std::string path = ozktest::root_path("share");
        ozktest::remove_tree(path);
        int rc = ozktest::run_in_child([&] {
            SHAREENTRY s;
            memset(&s, 0, sizeof s);
            if (Share_open(0) != 1 || Share_read_sharename(name.c_str(), &s) != 1)
                return 1;
            return ozktest::write_file(path, std::string((char *)&s, sizeof s)) ? 0 : 2;
        });
        std::string data = ozktest::read_file(path);
        if (rc != 0 || data.size() != sizeof *e)
            return false;
        memcpy(e, data.data(), sizeof *e);
        return true;
    }

    // The count comes back as an exit code, where 100 stands for a database that did not open, so
    // tests must keep fewer shares than that.
    static int share_count() {
        return ozktest::exit_code(ozktest::run_in_child([] {
            if (Share_open(0) != 1)
                return 100;
            SHAREENTRY e;
            memset(&e, 0, sizeof e);
            int n = 0;
            while (Share_read_next(&e) == 1)
                n++;
            return n;
        }));
    }

    // The share name stays blank, since unpacking takes it from the sub-key's name and not from
    // the value.
    static SHAREENTRY disk(const char *remark) {
        SHAREENTRY e;
        memset(&e, 0, sizeof e);
        e.type = 0;
        strcpy(e.remark, remark);
        e.perm = 0x7F;
        e.maxusers = 0xFFFF;
        strcpy(e.physname, "/home/pub");
        return e;
    }

    // Three definitions: a disk share whose password is a hash, a printer whose preset
    // sequence holds a zero byte, and a share whose remark is longer than its field.
    static std::map<std::string, std::string> three() {
        SHAREENTRY pub = disk("Public");
        strcpy(pub.passwd, "abQ9xLmN0pZr2");
        // A password together with this flag sends the record through the Share_write_entry branch
        // of add_share; LASER, whose flag stays 0, goes through Share_write_new.
        pub.passwd_encrypted = 1;

        SHAREENTRY laser;
        memset(&laser, 0, sizeof laser);
        laser.type = 1;
        strcpy(laser.remark, "Second floor");
        laser.perm = 0x06;
        laser.maxusers = 5;
        strcpy(laser.physname, "lp1");
        strcpy(laser.passwd, "plain");
        strcpy(laser.cmdstring, "cat");
        laser.preset_cnt = 3;
        // Copied by length, because a string copy would stop at the zero byte in the middle.
        memcpy(laser.preset_seq, "\x1b\x00\x45", 3);
        laser.post_cnt = 1;
        laser.post_seq[0] = 0x0c;
        laser.priority = 12;
        laser.starttime = 60;
        laser.stoptime = 1439;
        strcpy(laser.separator, "banner.txt");
        strcpy(laser.parameters, "COPIES=1");
        strcpy(laser.queue_remark, "Queue one");
        strcpy(laser.driver_name, "LJ4");
        strcpy(laser.driver_data, "data");

        // Starts as PUB's value. The old remark's bytes stay inside it, but nothing points at them
        // once the offset at byte 4 is replaced.
        std::string long_value = sharevalue_pack(&pub);
        // The remark of the third is 80 characters: appended and pointed at.
        put32(long_value, 4, uint32_t(long_value.size()));
        long_value += std::string(80, 'r') + std::string(1, '\0');
        return {{"PUB", sharevalue_pack(&pub)},
                {"LASER", sharevalue_pack(&laser)},
                {"LONGREMARK", long_value}};
    }
};

TEST_F(Shareimport, ImportsAllThenRemovesTheDefinitions) {
    define(three());
    Result r = run();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "Importing shares from the registry...\n"
                     "All of 3 share entries imported.\n"
                     "Share entries removed from the registry.\n");
    // An empty list and not {"-"}: the sub-keys are deleted while the Shares key itself stays.
    EXPECT_EQ(defined(), std::vector<std::string>{});

    SHAREENTRY e;
    ASSERT_TRUE(read_share("PUB", &e));
    EXPECT_STREQ(e.sharename, "PUB");
    EXPECT_STREQ(e.remark, "Public");
    EXPECT_EQ(e.perm, 0x7F);
    EXPECT_EQ(e.maxusers, 0xFFFF);
    EXPECT_STREQ(e.physname, "/home/pub");
    // The hash is kept as it is, and known to be one.
    EXPECT_STREQ(e.passwd, "abQ9xLmN0pZr2");
    EXPECT_EQ(e.passwd_encrypted, 1);

    ASSERT_TRUE(read_share("LASER", &e));
    EXPECT_EQ(e.type, 1);
    EXPECT_STREQ(e.remark, "Second floor");
    EXPECT_EQ(e.perm, 0x06);
    EXPECT_EQ(e.maxusers, 5);
    EXPECT_STREQ(e.physname, "lp1");
    EXPECT_STREQ(e.passwd, "plain");
    EXPECT_EQ(e.passwd_encrypted, 0);
    EXPECT_STREQ(e.cmdstring, "cat");
    // Copied to its zero byte, the stored length kept.
    EXPECT_EQ(e.preset_cnt, 3u);
    // The third byte, 0x45, is lost because unpacking stops at the zero byte before it.
    EXPECT_EQ(std::string((char *)e.preset_seq, 3), std::string("\x1b\0\0", 3));
    EXPECT_EQ(e.post_cnt, 1u);
    EXPECT_EQ(e.post_seq[0], 0x0c);
    EXPECT_EQ(e.priority, 12);
    EXPECT_EQ(e.starttime, 60);
    EXPECT_EQ(e.stoptime, 1439);
    EXPECT_STREQ(e.separator, "banner.txt");
    EXPECT_STREQ(e.parameters, "COPIES=1");
    EXPECT_STREQ(e.queue_remark, "Queue one");
    EXPECT_STREQ(e.driver_name, "LJ4");
    EXPECT_STREQ(e.driver_data, "data");

    ASSERT_TRUE(read_share("LONGREMARK", &e));
    EXPECT_EQ(std::string(e.remark), std::string(48, 'r'));

    // Nothing left to import.
    r = run();
    // With the key present but empty, import() returns NONE_THERE, which prints nothing and exits
    // with 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(share_count(), 3);
}

// A sub-key name of 13 characters does not fit the name buffer: a read error, and nothing
// is removed.
TEST_F(Shareimport, ALongSubKeyNameIsAReadError) {
    SHAREENTRY d = disk("x");
    std::string v = sharevalue_pack(&d);
    define({{"ABCDEFGHIJKLM", v}});
    Result r = run();
    EXPECT_EQ(r.status, 0);
    // The "Importing shares" line is absent because it is printed only after the first sub-key's
    // name has been read successfully.
    EXPECT_EQ(r.out, "Error reading shares from the registry. No share entries imported.\n");
    EXPECT_EQ(defined(), std::vector<std::string>{"ABCDEFGHIJKLM"});
    EXPECT_EQ(share_count(), 0);
}

TEST_F(Shareimport, AWriteFailureKeepsTheDefinitions) {
    // Stores a LASER share beforehand, so the import finds that name taken.
    ASSERT_EQ(ozktest::run_in_child([] {
                  SHAREENTRY e = disk("Already here");
                  strcpy(e.sharename, "LASER");
                  return Share_open(0) == 1 && Share_write_new(&e, 0) == 1 ? 0 : 1;
              }),
              0);
    define(three());
    Result r = run();
    EXPECT_EQ(r.status, 0);
    // One failed share does not stop the loop: PUB and LONGREMARK are still added, which makes 2
    // of 3, and the definitions stay because not all were written.
    EXPECT_EQ(r.out, "Importing shares from the registry...\n"
                     "Error writing share entries. Only 2 of 3 share entries imported.\n");
    EXPECT_EQ(defined(), (std::vector<std::string>{"LASER", "LONGREMARK", "PUB"}));
    SHAREENTRY e;
    ASSERT_TRUE(read_share("LASER", &e));
    EXPECT_STREQ(e.remark, "Already here");
    // The share stored beforehand and the two imported ones.
    EXPECT_EQ(share_count(), 3);
}

// Values that do not hold together are read errors: nothing of them is stored and the
// registry keeps every definition.
TEST_F(Shareimport, MalformedValuesAreReadErrors) {
    SHAREENTRY d = disk("ok");
    std::string good = sharevalue_pack(&d);
    std::string unterminated = good;
    // The driver data is the string packed last, so the byte removed is its terminator and the
    // search for it runs to the end of the value.
    unterminated.pop_back(); // the last string loses its zero byte
    std::string outside = good, at_end = good, high = good;
    // Bytes 8, 20 and 44 hold the path, preset and driver data offsets. They are set past the end,
    // exactly at the end, and close to the 32-bit limit, where adding a length to the offset in 32
    // bits could wrap.
    put32(outside, 8, uint32_t(good.size()) + 10);
    put32(at_end, 20, uint32_t(good.size()));
    put32(high, 44, 0xFFFFFFF0u);
    struct Case {
        const char *what;
        std::string value;
    };
    // With 67 bytes the size check fails. With 68 it passes, but the first string offset is 68 as
    // well, equal to the size, so string_at refuses it.
    const Case cases[] = {
        {"empty", ""},
        {"shorter than the fixed part", good.substr(0, 67)},
        {"fixed part only", good.substr(0, 68)},
        {"string without its zero byte", unterminated},
        {"path offset past the end", outside},
        {"preset offset at the end", at_end},
        {"huge offset", high},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        define({{"BAD", c.value}});
        Result r = run();
        EXPECT_EQ(r.status, 0);
        // Here the first line does appear: the sub-key's name was read, and the failure came only
        // with its value.
        EXPECT_EQ(r.out, "Importing shares from the registry...\n"
                         "Error reading shares from the registry. No share entries imported.\n");
        EXPECT_EQ(defined(), std::vector<std::string>{"BAD"});
        EXPECT_EQ(share_count(), 0);
    }
    // The same value whole is imported.
    SetUp();
    // Shows that the cases above failed through their alterations and not through the base value.
    define({{"GOOD", good}});
    Result r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(share_count(), 1);
}

TEST_F(Shareimport, NoKeyAndNotRoot) {
    // Nothing was defined yet, so open_shares() finds no key and the program ends silently with 0.
    Result r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(defined(), std::vector<std::string>{"-"});

    define(three());
    r = run(65534);
    // The user check comes before the registry is opened, so the definitions and the share
    // database remain untouched.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, std::string(SHAREIMPORT) + ": Can only be run as 'root'.\n");
    EXPECT_EQ(defined().size(), 3u);
    EXPECT_EQ(share_count(), 0);
}

TEST(ShareValue, PackAndUnpackAgree) {
    SHAREENTRY e, back;
    memset(&e, 0, sizeof e);
    strcpy(e.remark, "r");
    strcpy(e.physname, "/p");
    e.preset_cnt = 400; // stored as given, at most 300 bytes copied
    memset(e.preset_seq, 7, 300);
    e.type = 3;
    e.priority = 20;
    std::string v = sharevalue_pack(&e);
    ASSERT_TRUE(sharevalue_unpack((const unsigned char *)v.data(), v.size(), "N", &back));
    EXPECT_STREQ(back.sharename, "N");
    EXPECT_STREQ(back.physname, "/p");
    EXPECT_EQ(back.preset_cnt, 400u);
    EXPECT_EQ(back.preset_seq[299], 7);
    // Index 299 is the last byte copied; the one after it keeps the zero from the clearing at the
    // start of unpacking.
    EXPECT_EQ(back.preset_seq[300], 0);
    EXPECT_EQ(back.type, 3);
    EXPECT_EQ(back.priority, 20);
}

} // namespace
