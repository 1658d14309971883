// Typed registry helpers: defaults for missing, bad and oversized values, the events they write
// to the System log, UNIX paths, string lists, and the writers.
#include <sys/stat.h>

#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "regtest.h"
#include "secstore/eventlog.h"
#include "secstore/reghelper.h"
#include "tasks/fpoll.h"
#include "testsupport/support.h"

namespace {

// Four bytes in host order. A read that would pass the end gives 0 instead of failing, so a log
// file that is absent or shorter than its header looks to last_event like one without records.
uint32_t u32(const std::string &b, size_t off) {
    uint32_t v = 0;
    if (off + 4 <= b.size())
        memcpy(&v, b.data() + off, 4);
    return v;
}

// Each test starts from a fresh registry and an empty logs directory. Both are ready before
// InitElf runs, because a record left by an earlier test would otherwise be the one last_event
// finds.
class RegHelper : public ::testing::Test {
protected:
    REGISTRY_HANDLE *hklm = nullptr, *key = nullptr;
    void SetUp() override {
        regtest::init_registry();
        ozktest::remove_tree(ozktest::root_path("logs"));
        mkdir(ozktest::root_path("logs").c_str(), 0755);
        InitElf();
        ASSERT_EQ(T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm), 0u);
        uint32_t disp;
        ASSERT_EQ(T_RegCreateKeyEx(hklm, "Software\\Test", 0, "", 0, REG_KEY_ALL_ACCESS, nullptr,
                                   &key, &disp),
                  0u);
    }
    void TearDown() override {
        T_RegCloseKey(key);
        T_RegCloseKey(hklm);
    }
    // Event id and strings of the newest System-log record, or 0.
    static uint32_t last_event(std::vector<std::string> *strings = nullptr,
                               std::string *data = nullptr) {
        std::string f = ozktest::read_file(ozktest::root_path("logs/sysevent.evt"));
        // Offset 24 of the log header holds the number the next record will get, so the newest
        // record is current - 1. Offset 16 is where the first record starts, and offset 20 where
        // the records end; an end of 48 is the header's own size, so there are none.
        uint32_t current = u32(f, 24), off = u32(f, 16);
        if (current <= 1 || u32(f, 20) == 48)
            return 0;
        // A record begins with its own length and has its number at offset 8, so adding the length
        // steps to the next one. This expects the records to lie in one run with the newest among
        // them.
        while (u32(f, off + 8) != current - 1)
            off += u32(f, off);
        if (strings) {
            strings->clear();
            uint32_t so = off + u32(f, off + 36);
            // The string count is a 16-bit field at offset 26; u32 reads two bytes too many, hence
            // the mask. The offsets at 36 and 52 count from the start of the record, not of the
            // file.
            for (uint32_t i = 0; i < (u32(f, off + 26) & 0xFFFF); i++) {
                std::string s;
                // Strings are stored as 16-bit characters ended by two zero bytes. Only the low
                // byte is kept, which is enough for the ASCII names used here.
                while (f[so] || f[so + 1]) {
                    s += f[so];
                    so += 2;
                }
                so += 2;
                strings->push_back(s);
            }
        }
        if (data)
            *data = f.substr(off + u32(f, off + 52), u32(f, off + 48));
        return u32(f, off + 20);
    }
    // A failed assertion in here leaves only this helper, and the calling test runs on. Type and
    // size are passed on as given, so a test can store a REG_DWORD of eight bytes.
    void set(const char *name, uint32_t type, const void *data, uint32_t size) {
        ASSERT_EQ(T_RegSetValueEx(key, name, 0, type, data, size), 0u);
    }
};

TEST_F(RegHelper, StringsAndPaths) {
    char buf[32];
    // A missing value is no error: the default is copied, the result is 0 and no event is written.
    // A null key, tried next, is handled the same way.
    EXPECT_EQ(QvuRegQueryString(key, "Test", "missing", "dflt", buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "dflt");
    EXPECT_EQ(last_event(), 0u);
    EXPECT_EQ(QvuRegQueryString(nullptr, "Test", "x", "d2", buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "d2");
    // Drive C: and %SYSTEMROOT% vanish from the path, another drive letter stays, and every
    // backslash turns into a slash.
    struct {
        const char *stored, *path;
    } paths[] = {{"C:\\var\\opt\\lanman", "/var/opt/lanman"},
                 {"%SYSTEMROOT%\\system32", "/system32"},
                 {"d:\\x", "d:/x"}};
    for (auto &c : paths) {
        set("p", REG_SZ, c.stored, uint32_t(strlen(c.stored) + 1));
        EXPECT_EQ(QvuRegQueryUnixPath(key, "Test", "p", "", buf, sizeof buf), 0u);
        EXPECT_STREQ(buf, c.path);
    }
    // Too long: event 6504, the default cut to size - 1.
    std::string longv(100, 'z');
    set("long", REG_SZ, longv.c_str(), uint32_t(longv.size() + 1));
    // Six bytes hold five characters and the NUL, so "defaultlong" becomes "defau". The caller
    // gets an error status and still a usable, terminated string.
    char small[6];
    EXPECT_EQ(QvuRegQueryString(key, "Test", "long", "defaultlong", small, sizeof small),
              0xC000000Du);
    EXPECT_STREQ(small, "defau");
    std::vector<std::string> s;
    EXPECT_EQ(last_event(&s), 6504u);
    // The event names the value first and then the section text passed as second argument.
    EXPECT_EQ(s, (std::vector<std::string>{"long", "Test"}));
    // Wrong type.
    uint32_t one = 1;
    set("num", REG_DWORD, &one, 4);
    EXPECT_EQ(QvuRegQueryString(key, "Test", "num", "d", buf, sizeof buf), 0xC000000Du);
    EXPECT_EQ(last_event(), 6503u);
    EXPECT_STREQ(buf, "d");
}

// The limits are inclusive: with 1 to 10, a stored 10 is accepted and 0 is refused. On refusal the
// output still receives the default, 7.
TEST_F(RegHelper, Dwords) {
    uint32_t v = 0, zero = 0, ten = 10;
    EXPECT_EQ(QvuRegQueryDword(key, "Test", "none", 1, 10, 7, &v), 0u);
    EXPECT_EQ(v, 7u);
    set("z", REG_DWORD, &zero, 4);
    EXPECT_EQ(QvuRegQueryDword(key, "Test", "z", 1, 10, 7, &v), 0xC000000Du);
    EXPECT_EQ(v, 7u);
    std::vector<std::string> s;
    std::string data;
    EXPECT_EQ(last_event(&s, &data), 6502u);
    // The strings are value name, section, minimum, maximum and default; the refused value itself
    // travels as the record's raw data, here four zero bytes.
    EXPECT_EQ(s, (std::vector<std::string>{"z", "Test", "1", "10", "7"}));
    EXPECT_EQ(data, std::string(4, '\0'));
    set("t", REG_DWORD, &ten, 4);
    EXPECT_EQ(QvuRegQueryDword(key, "Test", "t", 1, 10, 7, &v), 0u);
    EXPECT_EQ(v, 10u);
    // Read as a number these bytes are 1, inside 0 to 10, so only the type can cause the refusal.
    // The eight zero bytes below likewise fail on size alone.
    uint8_t bin[4] = {1, 0, 0, 0};
    set("b", REG_BINARY, bin, 4);
    EXPECT_EQ(QvuRegQueryDword(key, "Test", "b", 0, 10, 7, &v), 0xC000000Du);
    EXPECT_EQ(last_event(), 6503u);
    uint8_t eight[8] = {};
    set("w", REG_DWORD, eight, 8);
    EXPECT_EQ(QvuRegQueryDword(key, "Test", "w", 0, 10, 7, &v), 0xC000000Du);
    EXPECT_EQ(last_event(), 6503u);
}

TEST_F(RegHelper, MultiStringsAndWriters) {
    // SetUp made only Software\Test, so this writer has to create Sub itself; the open that
    // follows depends on it.
    ASSERT_EQ(QvuRegSetMultiString(hklm, "Software\\Test\\Sub", "m", ',', "a,b"), 0u);
    REGISTRY_HANDLE *sub = nullptr;
    ASSERT_EQ(T_RegOpenKeyEx(hklm, "Software\\Test\\Sub", 0, REG_KEY_ALL_ACCESS, &sub), 0u);
    uint8_t raw[16] = {};
    uint32_t type = 0, size = sizeof raw;
    ASSERT_EQ(T_RegQueryValueEx(sub, "m", nullptr, &type, raw, &size), 0u);
    EXPECT_EQ(type, uint32_t(REG_MULTI_SZ));
    // The separator is stored as a NUL, each string is terminated and one more NUL ends the list:
    // "a,b" takes 5 bytes. The explicit length keeps the comparison from stopping at the first
    // NUL.
    EXPECT_EQ(std::string((char *)raw, size), std::string("a\0b\0\0", 5));
    char buf[16];
    EXPECT_EQ(QvuRegQueryMultiString(sub, "Sub", "m", "", ',', buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "a,b");
    ASSERT_EQ(QvuRegSetString(hklm, "Software\\Test\\Sub", "s", "text"), 0u);
    EXPECT_EQ(QvuRegQueryString(sub, "Sub", "s", "", buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "text");
    ASSERT_EQ(QvuRegSetDword(hklm, "Software\\Test\\Sub", "d", 42), 0u);
    uint32_t v = 0;
    // The default is 1, so 42 can only have come from the registry.
    EXPECT_EQ(QvuRegQueryDword(sub, "Sub", "d", 0, 100, 1, &v), 0u);
    EXPECT_EQ(v, 42u);
    // A plain string is not accepted as a list, even though it would fit the buffer.
    EXPECT_EQ(QvuRegQueryMultiString(sub, "Sub", "s", "dd", ',', buf, sizeof buf), 0xC000000Du);
    EXPECT_STREQ(buf, "dd");
    T_RegCloseKey(sub);
}

TEST_F(RegHelper, LongNamesStayInTheEventBuffer) {
    // The query fails on the type of num, and the 3000-character section name then has to go into
    // the event text. The record must stay readable, with the value name whole and the section cut
    // below 2048 characters.
    std::string name(3000, 'n');
    char buf[4];
    uint32_t one = 1;
    set("num", REG_DWORD, &one, 4);
    EXPECT_EQ(QvuRegQueryString(key, name.c_str(), "num", "d", buf, sizeof buf), 0xC000000Du);
    std::vector<std::string> s;
    EXPECT_EQ(last_event(&s), 6503u);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], "num");
    EXPECT_LT(s[1].size(), 2048u);
}

// The event log's own registry bookkeeping.
TEST_F(RegHelper, TimeStampsAndUncleanRestart) {
    REGISTRY_HANDLE *rel = nullptr;
    uint32_t disp;
    ASSERT_EQ(T_RegCreateKeyEx(hklm, "Software\\Microsoft\\Windows\\CurrentVersion\\Reliability", 0,
                               "", 0, REG_KEY_ALL_ACCESS, nullptr, &rel, &disp),
              0u);
    uint32_t zero = 0;
    // With an interval of 0 the stamp is still written once, but no callout is set up to repeat
    // it.
    ASSERT_EQ(T_RegSetValueEx(rel, "TimeStampInterval", 0, REG_DWORD, &zero, 4), 0u);
    ElfWriteTimeStamp(2, 1); // no stamp yet: nothing reported
    EXPECT_EQ(last_event(), 0u);
    EXPECT_EQ(ElfTimeStampCallout(), nullptr);
    uint8_t stamp[16];
    uint32_t type = 0, size = sizeof stamp;
    ASSERT_EQ(T_RegQueryValueEx(rel, "LastAliveStamp", nullptr, &type, stamp, &size), 0u);
    EXPECT_EQ(size, 16u);
    // The next start finds the stamp: one report with the 16 stored bytes.
    uint32_t ten = 10;
    ASSERT_EQ(T_RegSetValueEx(rel, "TimeStampInterval", 0, REG_DWORD, &ten, 4), 0u);
    ElfWriteTimeStamp(2, 1);
    std::vector<std::string> s;
    std::string data;
    // The id is compared with all 32 bits: the low half 0x1778 is 6008, and the 0x1776 written at
    // shutdown is 6006.
    EXPECT_EQ(last_event(&s, &data), 0x80001778u);
    EXPECT_EQ(data, std::string((char *)stamp, 16));
    EXPECT_EQ(s.size(), 2u);
    EXPECT_NE(ElfTimeStampCallout(), nullptr);
    // The interval counts minutes: 10 gives a callout due in 600 seconds.
    EXPECT_EQ(((Callout *)ElfTimeStampCallout())->due - time(nullptr), 600);
    // A clean shutdown removes the stamp: the next start reports nothing.
    ElfOnEventlogServiceShutdown();
    EXPECT_EQ(last_event(), 0x80001776u);
    ElfWriteTimeStamp(2, 1);
    // A report of an unclean stop would now be the newest record, so finding the shutdown event
    // still last shows that none was written.
    EXPECT_EQ(last_event(), 0x80001776u);
    ElfOnEventlogServiceShutdown();
    T_RegCloseKey(rel);
}

} // namespace
