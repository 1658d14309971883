// The remote-boot database on a temporary rpl.map and rplmgr.ini: reads, adds, changes and
// deletions with their refusals, the tilde rule, enumeration, the locks between processes, the
// records refused before anything is written, and a rewrite killed at each of its steps.
#include "core/rpl.h"

#include "core/ini.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Most tests compare the map against this text byte for byte, and some append lines to it, so it
// must end with a line end. WS1 and WS2 name profile DOS500 and only WS3 names SPARE, which
// decides what the deletion tests may remove. The codes f and s are in lower case, while reads
// hand them back in upper case.
const char kMap[] =
    "; remote boot map\n"
    "\n"
    "yyyyyyyyyyyy this line is kept as it is\n"
    "000000000000 ProfileLine ~ boot.cfg fit ~ ~ ~ ~ ,,, dos500 r1 ~ DOS500 DOS~5.00~profile ~ ~ "
    "~\n"
    "000000000000 ProfileLine ~ boot.cfg fit ~ ~ ~ ~ ,,, dos622 r1 ~ SPARE ~ ~ ~ ~\n"
    "02608C123456 WS1 f dos500.cnf fit1 s ~ ~ ~ ,,, ~ tcp ~ DOS500 first~one a b c~d\n"
    "02608C12345? WS2 f dos500.cnf fit2 s ~ ~ ~ ,,, ~ tcp ~ DOS500 ~ ~ ~ ~\n"
    "02608C654321 WS3 f dos500.cnf fit3 s ~ ~ ~ ,,, ~ tcp ~ SPARE ~ ~ ~ ~\n";

class Rpl : public ::testing::Test {
protected:
    // Each test starts from the same map, with the settings, the hook and the lock put back. This
    // matters because Configurations leaves an rplfiles entry in lanman.ini, and a test that stops
    // at a failed ASSERT may still hold the lock.
    void SetUp() override {
        dir = ozktest::root_path("rpl");
        ozktest::remove_tree(dir);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_TRUE(ozktest::write_file(ozktest::root_path("lanman.ini"), "[remoteboot]\n"));
        Ini_recheck();
        map = dir + "/rpl.map";
        ASSERT_TRUE(ozktest::write_file(map, kMap));
        rpl_replace_hook = nullptr;
        RplUnlock();
        RplWkstaRec w;
        int32_t end = -1;
        RplWksta_enum(&w, &end); // no stream left from another test
    }
    std::string read(const std::string &p) {
        FILE *f = fopen(p.c_str(), "r");
        std::string s;
        if (!f)
            return "<none>";
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, f)) > 0)
            s.append(b, n);
        fclose(f);
        return s;
    }
    // Builds a record that is accepted as it stands, so a test spoils or sets only the field it is
    // about. Members not set here are zero and are written as '~'. The default adapter is not in
    // kMap.
    static RplWkstaRec wksta(const char *name, const char *adapter = "02608CAAAAAA") {
        RplWkstaRec w = {};
        snprintf(w.adapter, sizeof w.adapter, "%s", adapter);
        snprintf(w.name, sizeof w.name, "%s", name);
        w.code2 = 'f';
        strcpy(w.text3, "dos500.cnf");
        strcpy(w.text4, "fit");
        w.code5 = 'S';
        strcpy(w.text11, "tcp");
        strcpy(w.profile, "DOS500");
        return w;
    }
    std::string dir, map;
};

TEST_F(Rpl, ReadsAndTheTildeRule) {
    RplWkstaRec w;
    // The lookup ignores case: ws1 finds WS1, just as dos500 finds DOS500 below.
    ASSERT_EQ(RplWksta_getinfo("ws1", &w), 0);
    EXPECT_STREQ(w.adapter, "02608C123456");
    EXPECT_EQ(w.code2, 'F');
    EXPECT_STREQ(w.profile, "DOS500");
    EXPECT_STREQ(w.comment, "first one");
    EXPECT_STREQ(w.text15, "a");
    // The four words after the profile, "first~one a b c~d", are comment, text15, text16 and
    // text17; each '~' inside a word comes back as a blank.
    EXPECT_STREQ(w.text17, "c d");
    EXPECT_EQ(RplWksta_getinfo("NOSUCH", &w), 2617);

    RplProfileRec p;
    ASSERT_EQ(RplProfile_getinfo("dos500", &p), 0);
    EXPECT_STREQ(p.comment, "DOS 5.00 profile");
    EXPECT_STREQ(p.text10, "dos500");
    ASSERT_EQ(RplProfile_getinfo("spare", &p), 0);
    EXPECT_STREQ(p.comment, "");
    // kMap has no profile NEW, yet both names succeed and give the same built-in record, while any
    // other unknown name gets 2620.
    for (const char *n : {"default", "NEW"}) {
        ASSERT_EQ(RplProfile_getinfo(n, &p), 0) << n;
        EXPECT_STREQ(p.name, "NEW");
        EXPECT_STREQ(p.comment, "* Newly booted workstations *");
    }
    EXPECT_EQ(RplProfile_getinfo("OTHER", &p), 2620);

    // Written: blanks as '~', an empty text as "~"; read back as they were.
    RplWkstaRec n = wksta("WS9");
    strcpy(n.comment, "two words");
    ASSERT_EQ(RplWksta_add(&n), 0);
    // The match runs to the line end, so it fixes the order of the fields and the number of '~' at
    // the tail. The f set by wksta() must appear as F.
    EXPECT_NE(read(map).find("02608CAAAAAA WS9 F dos500.cnf fit S ~ ~ ~ ,,, ~ tcp ~ DOS500 "
                             "two~words ~ ~ ~\n"),
              std::string::npos)
        << read(map);
    ASSERT_EQ(RplWksta_getinfo("WS9", &w), 0);
    EXPECT_STREQ(w.comment, "two words");
    EXPECT_STREQ(w.text15, "");
    // The lines around it are kept as they were.
    EXPECT_EQ(read(map).compare(0, strlen(kMap), kMap), 0);
}

TEST_F(Rpl, ChangesAndTheirRefusals) {
    // The adapter differs from the one WS1 has in kMap, so the name alone causes the refusal.
    RplWkstaRec w = wksta("WS1");
    EXPECT_EQ(RplWksta_add(&w), 6492);
    EXPECT_EQ(read(map), kMap);
    ASSERT_EQ(RplLock(), 0); // the refused add left no lock behind
    // The lock does not nest: a second RplLock in the same process gets 6494, the code other
    // processes get too.
    EXPECT_EQ(RplLock(), 6494);
    RplUnlock();

    RplProfileRec p = {};
    strcpy(p.text3, "boot.cfg");
    strcpy(p.text4, "fit");
    strcpy(p.text10, "x");
    strcpy(p.text11, "r1");
    strcpy(p.name, "DOS500");
    EXPECT_EQ(RplProfile_add(&p), 6493);
    // DOS500 is still named by WS1 and WS2, so deleting it gives 6495; an unknown profile gives
    // 2620 instead.
    EXPECT_EQ(RplProfile_delete("DOS500"), 6495);
    EXPECT_EQ(read(map), kMap);
    EXPECT_EQ(RplProfile_delete("NOSUCH"), 2620);
    EXPECT_EQ(RplWksta_delete("NOSUCH"), 2617);

    // A change of nothing leaves the file; one of a line replaces it in place.
    RplWkstaRec c = wksta("WS7");
    EXPECT_EQ(RplWksta_setinfo("NOSUCH", &c), 0);
    EXPECT_EQ(read(map), kMap);
    // The new record carries its own name and profile, so this both renames WS3 to WS7 and moves
    // it from SPARE to DOS500.
    ASSERT_EQ(RplWksta_setinfo("WS3", &c), 0);
    EXPECT_EQ(RplWksta_getinfo("WS3", &w), 2617);
    ASSERT_EQ(RplWksta_getinfo("WS7", &w), 0);
    ASSERT_EQ(RplWksta_delete("WS7"), 0);
    // This works only after the steps above, since WS3 was the one workstation that named SPARE.
    EXPECT_EQ(RplProfile_delete("SPARE"), 0);
    EXPECT_EQ(RplProfile_getinfo("SPARE", &p), 2620);
    struct stat st;
    // The rewrite uses the names rpl.map-t and rpl.map-o beside the map; neither may remain once
    // an operation has finished.
    EXPECT_NE(stat((map + "-t").c_str(), &st), 0);
    EXPECT_NE(stat((map + "-o").c_str(), &st), 0);
}

// Each row spoils one field of a good record. Blanks are allowed in texts such as the comment,
// where they become '~', but not in words such as text3.
TEST_F(Rpl, RecordsThatWouldBreakTheFileAreRefused) {
    struct Row {
        const char *what;
        void (*edit)(RplWkstaRec &);
    } rows[] = {
        {"line end in a comment", [](RplWkstaRec &w) { strcpy(w.comment, "a\nb"); }},
        {"Ctrl-Z", [](RplWkstaRec &w) { strcpy(w.text15, "a\x1a"); }},
        {"tab in a text", [](RplWkstaRec &w) { strcpy(w.text17, "a\tb"); }},
        {"blank in a word", [](RplWkstaRec &w) { strcpy(w.text3, "a b"); }},
        {"tab in a word", [](RplWkstaRec &w) { strcpy(w.name, "W\tX"); }},
        {"empty word", [](RplWkstaRec &w) { w.text4[0] = 0; }},
        {"no code", [](RplWkstaRec &w) { w.code5 = 0; }},
        {"unterminated", [](RplWkstaRec &w) { memset(w.profile, 'P', sizeof w.profile); }},
    };
    for (const Row &r : rows) {
        // WS8 is not in kMap and WS1 is, so neither an existing name nor a missing one can account
        // for the result: both calls must refuse the record itself.
        RplWkstaRec w = wksta("WS8");
        r.edit(w);
        EXPECT_EQ(RplWksta_add(&w), 87) << r.what;
        EXPECT_EQ(RplWksta_setinfo("WS1", &w), 87) << r.what;
    }
    // One look at the end is enough, as a write by any of the sixteen calls would show here.
    EXPECT_EQ(read(map), kMap);
}

// A lookup of an absent name has to read to the end of the file, so it reaches the line added
// after kMap. Damage gives 6496, and a file that reads well gives the plain 2617.
TEST_F(Rpl, BadFiles) {
    RplWkstaRec w;
    struct Row {
        std::string text;
        int want;
    } rows[] = {
        {std::string(kMap) + "02608C999999 SHORT f\n", 6496},
        {std::string(kMap) + "02608C999999 " + std::string(520, 'x') + "\n", 6496},
        {std::string(kMap) + "\t \x1a\n", 6496}, // separators only
        {std::string(kMap) + "\r\n;\r\n", 2617}, // an empty line and a comment, DOS style
    };
    for (const Row &r : rows) {
        ASSERT_TRUE(ozktest::write_file(map, r.text));
        EXPECT_EQ(RplWksta_getinfo("NOSUCH", &w), r.want) << r.text.substr(strlen(kMap));
    }
    // A field longer than its member is cut to it.
    ASSERT_TRUE(ozktest::write_file(map, "02608C111111 " + std::string(30, 'N') +
                                             " f a b s ~ ~ ~ ,,, ~ t ~ P ~ ~ ~ ~\n"));
    int32_t i = 0;
    ASSERT_EQ(RplWksta_enum(&w, &i), 0);
    // The name has 30 characters in the file and 18 in the record.
    EXPECT_EQ(std::string(w.name), std::string(18, 'N'));
    unlink(map.c_str());
    // A missing map gives the same code as a damaged one.
    EXPECT_EQ(RplWksta_getinfo("WS3", &w), 6496);
}

// The index goes in as the number of the record wanted and comes out one higher, or negative when
// the list is at its end. The call returns 0 in both cases, so the record may be used only while
// the index is not negative.
TEST_F(Rpl, EnumerationListsEachRecordOnce) {
    RplWkstaRec w;
    std::vector<std::string> names;
    int32_t i = 0;
    while (i >= 0) {
        int32_t before = i;
        ASSERT_EQ(RplWksta_enum(&w, &i), 0);
        if (i >= 0) {
            EXPECT_EQ(i, before + 1);
            names.push_back(w.name);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"WS1", "WS3"})); // WS2's adapter holds '?'
    RplProfileRec p;
    names.clear();
    // The loop has no step of its own because the call moves i.
    for (i = 0; i >= 0;) {
        ASSERT_EQ(RplProfile_enum(&p, &i), 0);
        if (i >= 0)
            names.push_back(p.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"DOS500", "SPARE"}));
    // A lower index starts again.
    i = 1;
    // Index 1 is the second record listed, WS3, although WS2 stands between it and WS1 in the
    // file.
    ASSERT_EQ(RplWksta_enum(&w, &i), 0);
    EXPECT_STREQ(w.name, "WS3");
    i = 0;
    ASSERT_EQ(RplWksta_enum(&w, &i), 0);
    EXPECT_STREQ(w.name, "WS1");
    i = -1;
    EXPECT_EQ(RplWksta_enum(&w, &i), 0);
}

TEST_F(Rpl, ExplicitLockKeepsOtherProcessesOut) {
    ASSERT_EQ(RplLock(), 0);
    // The child exits with 0 only if both its read and its add meet 6494. The record it adds is
    // complete, so the lock is what turns it away.
    auto other = [&]() {
        return ozktest::exit_code(ozktest::run_in_child([]() {
            RplWkstaRec w;
            int a = RplWksta_getinfo("WS1", &w);
            RplWkstaRec n = {};
            strcpy(n.adapter, "02608CBBBBBB");
            strcpy(n.name, "OTHER");
            n.code2 = n.code5 = 'F';
            strcpy(n.text3, "x");
            strcpy(n.text4, "x");
            strcpy(n.text11, "x");
            strcpy(n.profile, "x");
            int b = RplWksta_add(&n);
            return a == 6494 && b == 6494 ? 0 : 1;
        }));
    };
    EXPECT_EQ(other(), 0);
    // The holder's own operations go on, and its lock stays on the replaced file.
    RplWkstaRec w = wksta("MINE");
    ASSERT_EQ(RplWksta_add(&w), 0);
    ASSERT_EQ(RplWksta_getinfo("MINE", &w), 0);
    // The add above has put a new file under the map's name. A lock held only on the old file
    // would let the child in here.
    EXPECT_EQ(other(), 0);
    RplUnlock();
    // With the lock gone, the child's lookup must succeed and find what the holder added; its
    // result becomes the exit code.
    EXPECT_EQ(ozktest::exit_code(ozktest::run_in_child([]() {
                  RplWkstaRec r;
                  return RplWksta_getinfo("MINE", &r);
              })),
              0);
}

// The hook gets the number of the step reached, and the child kills itself there with SIGKILL,
// which cannot be caught, so no cleanup runs.
TEST_F(Rpl, RewriteKilledAtEachStepLeavesAWholeFile) {
    const std::string before = kMap;
    for (int step = 1; step <= 3; step++) {
        ASSERT_TRUE(ozktest::write_file(map, before));
        int st = ozktest::run_in_child([step]() {
            // Static, so that the inner lambda can read it without a capture.
            static int at;
            at = step;
            rpl_replace_hook = [](int n) {
                if (n == at)
                    raise(SIGKILL);
            };
            RplWkstaRec w = wksta("KILLED");
            RplWksta_add(&w);
            return 0;
        });
        // If the hook never reached this step, the child would return 0 and the test would stop
        // here.
        ASSERT_TRUE(WIFSIGNALED(st)) << step;
        std::string now = read(map);
        bool old_file = now == before;
        bool new_file =
            now.compare(0, before.size(), before) == 0 && now.find(" KILLED ") != std::string::npos;
        EXPECT_TRUE(old_file || new_file) << step << ": " << now;
        // The new text is in place only from step 3 on; a kill at step 1 or 2 leaves the old one.
        EXPECT_EQ(new_file, step == 3) << step;
        // The next process goes on over the leftovers.
        RplWkstaRec w = wksta("NEXT");
        // After step 3 the map holds KILLED with the same adapter as NEXT, and the add still
        // succeeds, so a repeated adapter is no ground for refusal.
        EXPECT_EQ(RplWksta_add(&w), 0) << step;
        EXPECT_EQ(RplWksta_getinfo("NEXT", &w), 0) << step;
        struct stat s;
        EXPECT_NE(stat((map + "-t").c_str(), &s), 0) << step;
        EXPECT_NE(stat((map + "-o").c_str(), &s), 0) << step;
    }
}

TEST_F(Rpl, Configurations) {
    const std::string ini = "; configurations\n"
                            "[configuration]\n"
                            "name = DOS500\n"
                            "os = DOS500\n"
                            "comment = DOS 5.00\n"
                            "[Configuration]\n"
                            "name = OS2\n"
                            "os = OS2\n"
                            "[configuration]\n"
                            "name = NT\n"
                            "os = WINNT\n";
    ASSERT_TRUE(ozktest::write_file(dir + "/rplmgr.ini", ini));
    std::string bin = dir + "/rplfiles/binfiles";
    // The os2 directory exists but stays empty, so it is the missing file, not a missing
    // directory, that leaves OS2 out. The directories carry the os values in lower case.
    ASSERT_EQ(system(("mkdir -p " + bin + "/dos500 " + bin + "/os2 " + bin + "/winnt").c_str()), 0);
    ASSERT_TRUE(ozktest::write_file(bin + "/dos500/command.com", "x"));
    ASSERT_TRUE(ozktest::write_file(bin + "/winnt/cmd.exe", "x"));
    RplConfigRec c;
    std::vector<std::string> names;
    for (int32_t i = 0; i >= 0;) {
        ASSERT_EQ(RplConfig_enum(&c, &i), 0);
        if (i >= 0)
            names.push_back(c.name);
    }
    // OS2 has neither file; NT keeps the comment of the configuration before it.
    EXPECT_EQ(names, (std::vector<std::string>{"DOS500", "NT"}));
    ASSERT_EQ(RplConfig_getinfo("nt", &c), 0);
    EXPECT_STREQ(c.os, "WINNT");
    EXPECT_STREQ(c.comment, "DOS 5.00");
    EXPECT_EQ(RplConfig_getinfo("OS2", &c), 6499);

    // A network rplfiles: every configuration counts as present.
    ASSERT_TRUE(ozktest::write_file(ozktest::root_path("lanman.ini"),
                                    "[remoteboot]\nrplfiles = //SRV/RPLFILES\n"));
    // The new rplfiles value counts only after the settings are read again.
    Ini_recheck();
    EXPECT_EQ(RplConfig_getinfo("OS2", &c), 0);

    // The cases are a name with no blanks around '=', a name with no value and a value of 520
    // characters. All give 6497, as does the missing file below.
    for (const std::string &bad :
         {std::string("[configuration]\nname=DOS\n"), std::string("[configuration]\nname =\n"),
          std::string("[configuration]\nname = ") + std::string(520, 'x') + "\n"}) {
        ASSERT_TRUE(ozktest::write_file(dir + "/rplmgr.ini", bad));
        EXPECT_EQ(RplConfig_getinfo("DOS", &c), 6497) << bad.substr(0, 30);
    }
    unlink((dir + "/rplmgr.ini").c_str());
    EXPECT_EQ(RplConfig_getinfo("DOS", &c), 6497);
}

} // namespace
