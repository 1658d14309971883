// ozk.nvalert's mapping: golden NMVT records of descriptors 1, 12, 22, 14, 23, 24 and 25 (bytes
// written out by hand from the descriptor table), the record checks, the message map, code page
// 037 against Python's codec, paths, and a record whose details do not fit its subvector.
#include "nvamap.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Spaces, line feeds and "|" are skipped, so a golden can be split at its subvectors: "0A 01|23"
// gives three bytes. Each byte must be written with two digits, because the pointer moves on by
// two whatever sscanf read.
Bytes hex(const char *text) {
    Bytes b;
    for (const char *p = text; *p;) {
        if (*p == ' ' || *p == '\n' || *p == '|') {
            p++;
            continue;
        }
        unsigned v = 0;
        sscanf(p, "%2x", &v);
        b.push_back((unsigned char)v);
        p += 2;
    }
    return b;
}

// Records are compared as text made here, so a failed golden prints both byte sequences in full.
std::string hexs(const Bytes &b) {
    std::string s;
    // Room for two digits, the space and snprintf's terminator.
    char t[4];
    for (unsigned char c : b) {
        snprintf(t, sizeof t, "%02X ", c);
        s += t;
    }
    return s;
}

// 2026-12-27 10:20:30 UTC.
const uint32_t WHEN = 1798366830;

// Stores the low byte first: 3000 (0x0BB8) becomes B8 0B. The string must already reach past at +
// 1, as nothing is grown here.
void put16(std::string &s, size_t at, uint16_t v) {
    s[at] = (char)(v & 0xFF);
    s[at + 1] = (char)(v >> 8);
}

// Builds the 40 bytes that every alert class starts with: the time at 0, low byte first, the class
// at 4 and the service at 22, each name in an 18-byte field.
std::string head(const char *cls, const char *service) {
    std::string r(40, '\0');
    for (int i = 0; i < 4; i++)
        r[(size_t)i] = (char)(WHEN >> (8 * i));
    // Only the letters are copied. The zero fill ends the name, so a class or service may have at
    // most 17 characters.
    memcpy(&r[4], cls, strlen(cls));
    memcpy(&r[22], service, strlen(service));
    return r;
}

// Each string brings its own terminator, so an empty string still takes one byte and an empty list
// adds nothing.
std::string packed(const std::vector<std::string> &strings) {
    std::string s;
    for (const std::string &t : strings)
        s += t + std::string(1, '\0');
    return s;
}

// Layout of ADMIN, and through cls also of USER and ERRORLOG: code at 40, string count at 42,
// strings from 44. A count of -1 declares the real number of strings; another value lets a test
// declare more than the record holds.
std::string admin(uint16_t code, const std::vector<std::string> &strings, int count = -1,
                  const char *cls = "ADMIN", const char *service = "SERVER") {
    std::string r = head(cls, service) + std::string(4, '\0');
    put16(r, 40, code);
    put16(r, 42, (uint16_t)(count < 0 ? (int)strings.size() : count));
    return r + packed(strings);
}

// The PRINTING goldens show how the first two are used: they are joined without the leading
// backslashes, as "PC1 tuser" (D7 C3 F1 40 A3 A4 A2 85 99).
const std::vector<std::string> PRINTSTRINGS = {"\\\\PC1", "tuser", "LASER", "LP1", "Paper out"};

// A PRINTING alert has 52 fixed bytes before its strings, against 44 for ADMIN, and its status
// lies at 42, where admin() puts the string count.
std::string printing(uint16_t status, const std::vector<std::string> &strings = PRINTSTRINGS) {
    std::string r = head("PRINTING", "SPOOLER") + std::string(12, '\0');
    put16(r, 40, 7);
    put16(r, 42, status);
    return r + packed(strings);
}

// Given to nva_summarize as message 3037's text. A 3033 alert whose second string equals it gets
// descriptor 22 instead of 12.
const char MSG3037[] = "The access was denied.";

// Supplies fixed workstation facts and a fixed time zone, so that the records can be compared byte
// for byte.
class NvaMapTest : public ::testing::Test {
protected:
    // The golden date subvector holds 10:20:30 as 0A 14 1E, which is the UTC time of WHEN. tzset
    // has to follow setenv for the C library to take up the new zone.
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void SetUp() override {
        w.computer = "TESTSRV";
        w.root = "C:\\VAR\\OPT\\LANMAN";
        // The EBCDIC digits "04" and "00", which come back in the product set ID of PREFIX.
        const unsigned char v[4] = {0xF0, 0xF4, 0xF0, 0xF0};
        memcpy(w.ver, v, 4);
    }
    // Runs both stages, summary then record, and hands back the descriptor on request. For an
    // alert expected to map only: a refusal is reported as a failure, and with the descriptor
    // still 0 no record is built and the result is empty.
    Bytes build(const std::string &rec, int *descriptor = nullptr) {
        NvaSummary s;
        EXPECT_EQ(NVA_OK,
                  nva_summarize((const unsigned char *)rec.data(), (int)rec.size(), MSG3037, &s));
        if (descriptor != nullptr)
            *descriptor = s.descriptor;
        return s.descriptor != 0 ? nva_record(s, w) : Bytes{};
    }
    NvaWksta w;
};

// Header up to the major vector key, date, product set ID: the same for every record here.
const char PREFIX[] = "0A 01 08 10 7E 0C 1B 0A 14 1E"
                      "|23 10 00 20 11 0C 08 04 F0 F4 F0 F0 F0 F0"
                      " 0C 06 D3 C1 D5 D4 C1 D5 C1 C7 C5 D9 09 08 E4 E2 C5 D9 F1 40 40";
// The detail of F8A0(950D): the computer name.
const char COMPUTER[] = "0C 82 00 95 11 E3 C5 E2 E3 E2 D9 E5";

// Puts the fixed header and PREFIX before the subvectors that differ. mvlen counts from its own
// two bytes to the end: for ADMIN 3000 that is 4 header bytes, 45 of PREFIX and 66 of rest, 115 or
// 0x73.
Bytes golden(const char *mvlen, const std::string &rest) {
    return hex((std::string("41 03 8D 00 00 00 00 00 ") + mvlen + " 00 00|" + PREFIX + "|" + rest)
                   .c_str());
}

// Translated details carry 11 before their text, untranslated ones 00. The path of the 3002 row
// contains backslashes, which have no translation, so it stays in ASCII (43 3A 5C).
TEST_F(NvaMapTest, GoldenRecords) {
    struct Row {
        const char *what;
        std::string alert;
        int descriptor;
        Bytes want;
    } rows[] = {
        {"ADMIN 3000", admin(3000, {"D:"}), 1,
         golden("00 73", std::string("0B 92 00 00 11 50 02 02 06 D9 9A|06 93 05 01 70 30"
                                     "|25 94 08 01 01 02 F0 A0 F8 A0 07 82 00 29 11 C4 7A ") +
                             COMPUTER +
                             " 08 81 31 0A 10 19 10 20"
                             "|0C 95 04 01 17 15 06 81 31 0A 15 11")},
        {"ADMIN 3033", admin(3033, {"x", "y"}), 12,
         golden("00 7B", std::string("0B 92 00 00 11 51 0B 86 8B EA 02|04 93 70 30"
                                     "|22 94 06 01 71 A4 F8 A0 06 82 00 98 11 A7 ") +
                             COMPUTER +
                             " 08 81 31 0A F0 0C 10 39"
                             "|19 95 06 01 17 1A 17 C1 06 82 00 73 11 A8 05 82 00 75 11"
                             " 06 81 31 0A 01 66")},
        // The second string is message 3037's text: descriptor 22.
        {"ADMIN 3033 with 3037's text", admin(3033, {"x", MSG3037}), 22, {}},
        {"ADMIN 3002", admin(3002, {"a", "b", "C:\\LANMAN\\X"}), 14,
         golden("00 97", std::string("0B 92 00 00 12 51 0D C7 B0 5E B3|06 93 37 00 00 12"
                                     "|1A 95 06 01 17 1D F8 A0 ") +
                             COMPUTER +
                             " 06 81 31 0A 15 0F"
                             "|3B 96 08 01 37 00 37 60 F8 C0"
                             " 10 82 00 73 00 43 3A 5C 4C 41 4E 4D 41 4E 5C 58"
                             " 05 82 00 00 11"
                             " 0C 81 31 0A 31 0B 01 67 00 B0 10 04"
                             " 10 82 00 73 00 43 3A 5C 4C 41 4E 4D 41 4E 5C 58")},
        {"PRINTING 0x0110", printing(0x0110), 23,
         golden("00 6F", std::string("0B 92 00 00 01 12 01 4D C7 A2 31|06 93 62 10 00 11"
                                     "|2D 96 08 01 62 10 F8 C0 F8 A0"
                                     " 0E 82 00 00 11 D7 C3 F1 40 A3 A4 A2 85 99"
                                     " 05 82 00 00 11 ") +
                             COMPUTER + " 04 81 31 0B")},
        {"PRINTING 0x0008", printing(0x0008), 24,
         golden("00 7B", std::string("0B 92 00 00 01 90 00 85 56 36 EF"
                                     "|0C 93 62 10 00 11 10 11 70 10 70 04"
                                     "|1A 94 08 01 60 13 60 01 F8 A0 ") +
                             COMPUTER +
                             " 04 81 13 01"
                             "|19 96 04 01 F8 C0 0E 82 00 00 11 D7 C3 F1 40 A3 A4 A2 85 99"
                             " 05 82 00 00 11")},
        {"PRINTING 0x0100", printing(0x0100), 25,
         golden("00 73", std::string("0B 92 00 00 01 92 02 67 64 34 22|06 93 62 10 70 04"
                                     "|18 94 06 01 53 03 F8 A0 ") +
                             COMPUTER +
                             " 04 81 16 06"
                             "|19 96 04 01 F8 C0 0E 82 00 00 11 D7 C3 F1 40 A3 A4 A2 85 99"
                             " 05 82 00 00 11")},
    };
    // Keeps the record of descriptor 12 as the base for the expected record of 22, so the 3033 row
    // with "x" and "y" must stay ahead of the 3037 row.
    Bytes twelve;
    for (const Row &r : rows) {
        int d = 0;
        Bytes got = build(r.alert, &d);
        EXPECT_EQ(r.descriptor, d) << r.what;
        if (r.descriptor == 12)
            twelve = got;
        if (r.descriptor == 22) {
            // Descriptor 22 has 12's codes; only the second string's detail differs.
            std::string text = MSG3037;
            // The expected bytes need the message in code page 037, the form in which "y" appears
            // as A8.
            ASSERT_TRUE(nva_translate(&text));
            Bytes want = twelve;
            // The first A8 in the record is the translated "y"; a change to the golden that puts
            // this value earlier would make the patch hit the wrong byte.
            auto it = std::find(want.begin(), want.end(), 0xA8); // "y"
            ASSERT_NE(want.end(), it);
            // An index is kept because the erase and insert below invalidate the iterator.
            long at = it - want.begin();
            // The sub-field is 06 82 00 73 11 A8, so its length byte is five before the text. With
            // the 22 characters of the message it becomes 27.
            want[(size_t)at - 5] = (unsigned char)(5 + text.size()); // the sub-field's length
            want.erase(want.begin() + at);
            want.insert(want.begin() + at, text.begin(), text.end());
            // One character gives way to 22, so the enclosing lengths grow by 21. Both length
            // bytes lie before the replaced text and have not moved.
            size_t grow = text.size() - 1;
            // 0x7B + 21 is 0x90, so the low byte is enough and nothing carries into want[8].
            want[9] = (unsigned char)(want[9] + grow); // major vector length
            // Sums the header, date, product set ID, 0x92, 0x93 and 0x94 subvectors, which gives
            // 106. A change in the size of one of them in descriptor 12's golden must be made here
            // too.
            size_t g95 = 12 + 10 + 35 + 11 + 4 + 0x22; // the 0x95 group's length byte
            want[g95] = (unsigned char)(want[g95] + grow);
            EXPECT_EQ(hexs(want), hexs(got)) << r.what;
            // The row's own want is empty, so the common comparison must be passed over.
            continue;
        }
        EXPECT_EQ(hexs(r.want), hexs(got)) << r.what;
    }
}

// Walks the subvectors: their lengths add up to the major vector length, each group's
// sub-fields fill it exactly, and the record fits its 512 bytes.
void check_structure(const Bytes &r, const char *what) {
    // Guards the reads of r[8] and r[9] below. A failed ASSERT leaves this helper only; the
    // calling test goes on.
    ASSERT_GE(r.size(), 12u) << what;
    EXPECT_LE(r.size(), (size_t)NVA_RECORDSIZE) << what;
    size_t mv = (size_t)r[8] << 8 | r[9];
    EXPECT_EQ(r.size() - 8, mv) << what;
    size_t at = 12;
    while (at < r.size()) {
        size_t len = r[at];
        // A length counts its own byte and the key, so 2 is the least. A length of 0 would keep
        // the walk on the same spot for ever.
        ASSERT_GE(len, 2u) << what << " at " << at;
        ASSERT_LE(at + len, r.size()) << what << " at " << at;
        // In these groups sub-fields start right after length and key. For ADMIN 3000 the 0x94
        // group is 2 + 8 + 7 + 12 + 8 = 37, its length byte 0x25.
        if (r[at + 1] >= 0x94 && r[at + 1] <= 0x96) {
            size_t sub = at + 2;
            while (sub < at + len) {
                ASSERT_GE(r[sub], 2u) << what;
                sub += r[sub];
            }
            // A last sub-field that runs past its group leaves sub beyond the end, so an overrun
            // shows here as well.
            EXPECT_EQ(at + len, sub) << what << " group " << std::hex << (int)r[at + 1];
        }
        at += len;
    }
    EXPECT_EQ(r.size(), at) << what;
}

TEST_F(NvaMapTest, DetailsAndLongStrings) {
    // Selector 14: "THREADS =" for 3204; selector 15 reads the configuration value named by the
    // first string in the component named by the service (3101).
    auto saved = nva_config_get;
    // Stands in for the server's configuration. The lambda captures nothing, so it converts to the
    // plain function pointer, and both returns must be unsigned. Other names get a failure, which
    // proves that service and first string arrive as component and parameter.
    nva_config_get = [](const char *component, const char *parameter, std::string *out) {
        if (strcmp(component, "SERVER") != 0 || strcmp(parameter, "maxusers") != 0)
            return 2140u;
        *out = "32";
        return 0u;
    };
    Bytes r = build(admin(3204, {"maxusers"}));
    // Nine characters, so the sub-field searched for has length 5 + 9, 0x0E. The explicit 5 in the
    // search string keeps its 00 byte from ending it early.
    std::string threads = "THREADS =";
    ASSERT_TRUE(nva_translate(&threads));
    EXPECT_NE(
        std::string::npos,
        std::string(r.begin(), r.end()).find(std::string("\x0E\x82\x00\x73\x11", 5) + threads))
        << hexs(r);
    // The value "32" is expected as F3 F2 in a sub-field of 5 + 2 bytes.
    r = build(admin(3101, {"maxusers"}));
    EXPECT_NE(std::string::npos,
              std::string(r.begin(), r.end()).find(std::string("\x07\x82\x00\x75\x11\xF3\xF2", 7)))
        << hexs(r);
    check_structure(r, "3101");

    // A first string of 300 characters (selector 14) and a long path (selector 17): the details
    // are cut so that each subvector's one-byte length and the 512-byte record hold.
    std::string big(300, 'A');
    // These codes use descriptors 20, 15, 1 and 14. Three strings of 300 characters take 903 bytes
    // with their terminators, and build() requires that the summary still accepts them.
    for (uint16_t code : {3126, 3010, 3000, 3002}) {
        std::string what = "code " + std::to_string(code);
        r = build(admin(code, {big, big, big}));
        check_structure(r, what.c_str());
    }
    nva_config_get = saved;
}

// NVA_DROPPED means a malformed or unwanted record, NVA_NODESC a well-formed one whose code or
// status has no descriptor.
TEST_F(NvaMapTest, Checks) {
    std::string unterminated = admin(3000, {"x"});
    // Fills bytes 4 to 21, the whole class field, so that no terminator is left in it.
    memset(&unterminated[4], 'A', 18); // class not ended inside its field
    // Without strings the record is exactly 44 bytes; one byte less cuts into the string count.
    std::string short_admin = admin(3000, {});
    short_admin.resize(43);
    // Has the 40 common bytes but ends where the code would start.
    std::string errorlog_short = head("ERRORLOG", "SERVER");
    struct Row {
        const char *what;
        std::string rec;
        NvaResult want;
        int descriptor;
    } rows[] = {
        {"39 bytes", std::string(39, '\0'), NVA_DROPPED, 0},
        {"class not terminated", unterminated, NVA_DROPPED, 0},
        {"ADMIN of 43 bytes", short_admin, NVA_DROPPED, 0},
        {"ADMIN declaring 2 strings, 1 there", admin(3000, {"x"}, 2), NVA_DROPPED, 0},
        {"ADMIN string not terminated", admin(3000, {"x"}).substr(0, 45), NVA_DROPPED, 0},
        {"USER 3000", admin(3000, {"x", "tuser", "\\\\PC1"}, 1, "USER"), NVA_OK, 1},
        {"PRINTING with 4 strings", printing(0x0100, {"a", "b", "c", "d"}), NVA_DROPPED, 0},
        {"PRINTING of 51 bytes", printing(0x0100, {}).substr(0, 51), NVA_DROPPED, 0},
        {"ERRORLOG from NVALERT", admin(3000, {}, 0, "ERRORLOG", "NVALERT"), NVA_DROPPED, 0},
        {"ERRORLOG from SERVER", admin(3000, {}, 0, "ERRORLOG", "SERVER"), NVA_OK, 1},
        {"ERRORLOG without its code", errorlog_short, NVA_DROPPED, 0},
        {"another class", admin(3000, {"x"}, 1, "MYCLASS"), NVA_DROPPED, 0},
        {"3010 without strings", admin(3010, {}), NVA_DROPPED, 0},
        {"3010 with a path", admin(3010, {"C:\\X"}), NVA_OK, 15},
        {"message outside the map", admin(3005, {"x"}), NVA_NODESC, 0},
        {"PRINTING status 3 (printing)", printing(0x0003), NVA_NODESC, 0},
        {"PRINTING status 0x0080", printing(0x0080), NVA_OK, 23},
        {"PRINTING status 0x0840", printing(0x0840), NVA_OK, 24},
        {"3033 with one string", admin(3033, {MSG3037}), NVA_OK, 12},
    };
    for (const Row &r : rows) {
        // A new summary for each row, so the descriptor checked below cannot be left over from the
        // row before. A refused alert must leave it 0, which build() relies on.
        NvaSummary s;
        EXPECT_EQ(r.want, nva_summarize((const unsigned char *)r.rec.data(), (int)r.rec.size(),
                                        MSG3037, &s))
            << r.what;
        EXPECT_EQ(r.descriptor, s.descriptor) << r.what;
    }
}

// Several messages share a descriptor, such as 15 for 3010, 3026 and 3180. The map gives 12 for
// 3033; the choice of 22 needs the alert's strings and is made in nva_summarize.
TEST(NvaMap, MessageMap) {
    const int pairs[][2] = {
        {3000, 1},  {3001, 13}, {3002, 14}, {3003, 2},  {3004, 3},  {3006, 6},  {3007, 8},
        {3008, 7},  {3009, 9},  {3010, 15}, {3012, 3},  {3020, 10}, {3021, 21}, {3022, 11},
        {3026, 15}, {3027, 18}, {3028, 19}, {3029, 5},  {3033, 12}, {3034, 16}, {3035, 17},
        {3101, 20}, {3126, 20}, {3180, 15}, {3186, 5},  {3191, 20}, {3196, 15}, {3204, 20},
        {3205, 15}, {3221, 15}, {3258, 6},  {3299, 13},
    };
    for (const auto &p : pairs)
        EXPECT_EQ(p[1], nva_message_descriptor((uint16_t)p[0])) << p[0];
    // Covers the neighbours of both ends (2999 and 3300), gaps between mapped numbers, and the
    // limits of the 16-bit type.
    for (uint16_t m : {0, 2999, 3005, 3011, 3100, 3300, 65535})
        EXPECT_EQ(0, nva_message_descriptor(m)) << m;
}

// Every translatable character against Python's cp037 codec; every other character of 0-255
// is not translated, and a text with one of them stays as it is.
TEST(NvaMap, CodePage037) {
    std::string set = " \"%&'()*+,-./:;<=>?_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                      "abcdefghijklmnopqrstuvwxyz";
    // $$ is the process number of the shell that popen starts. The write, the read and the removal
    // run in that one shell, so all of them name the same file.
    std::string cmd = "python3 -c \"import sys; sys.stdout.write(sys.stdin.read().encode('cp037')"
                      ".hex())\" < /tmp/nvamap_cp037.$$ ; rm -f /tmp/nvamap_cp037.$$";
    // The quoted 'EOT' keeps the shell from expanding anything in the set. The file has to be
    // written before the Python command reads it, hence the prepending.
    cmd = "cat > /tmp/nvamap_cp037.$$ <<'EOT'\n" + set + "\nEOT\n" + cmd;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    // The 82 characters and the line feed come back as 166 hex digits, well inside the buffer; the
    // zero fill leaves the text terminated.
    char out[512] = {};
    size_t n = fread(out, 1, sizeof out - 1, p);
    pclose(p);
    Bytes want = hex(std::string(out, n).c_str());
    // Also stops the test when python3 could not run, as the output is then empty and want[i]
    // below would have nothing to read.
    ASSERT_EQ(set.size() + 1, want.size()); // with the heredoc's line feed
    for (size_t i = 0; i < set.size(); i++)
        EXPECT_EQ(want[i], nva_ebcdic((unsigned char)set[i])) << "'" << set[i] << "'";
    // 0 is the mark for "not translatable", and character 0 itself is among those expected to give
    // it.
    for (int c = 0; c < 256; c++)
        if (set.find((char)c) == std::string::npos) {
            EXPECT_EQ(0, nva_ebcdic((unsigned char)c)) << c;
        }
    // Most of these mix translatable characters with one that is not, so a translation that
    // changed the text before meeting the bad character would show.
    for (const char *kept : {"JOB #3", "50$", "a@b", "x!", "[1]", "~", "caf\xC3\xA9", "\t"}) {
        std::string t = kept;
        EXPECT_FALSE(nva_translate(&t)) << kept;
        EXPECT_EQ(kept, t);
    }
}

// In the second row "C:/VAR/" takes 7 characters and "..." 3, which leaves 34 for the tail, 44 in
// all. In the last row nothing is kept in front, not even "C:/", and the tail gets 41.
TEST(NvaMap, Paths) {
    const char *rows[][2] = {
        {"C:\\VAR\\OPT\\LANMAN\\ACCOUNTS\\NET.ACC", "C:/VAR/OPT/LANMAN/ACCOUNTS/NET.ACC"},
        {"C:\\VAR\\OPT\\LANMAN\\SHARES\\VERY\\LONG\\DIRECTORY\\NAME\\FILE.TXT",
         "C:/VAR/.../VERY/LONG/DIRECTORY/NAME/FILE.TXT"},
        // 44 characters stay whole.
        {"C:\\2345678901234567890123456789012345678901",
         "C:/2345678901234567890123456789012345678901"},
        // Without a second "/" the tail fills the rest.
        {"C:\\"
         "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ",
         "...LMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    };
    for (const auto &r : rows) {
        std::string got = nva_path(r[0]);
        EXPECT_EQ(r[1], got) << r[0];
        // Checks the 44-character limit apart from the expected texts, so a wrongly written row
        // cannot hide a longer result.
        EXPECT_LE(got.size(), 44u);
    }
}

} // namespace
