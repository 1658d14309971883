// Message readers: LAN Manager message files, FormatMessage on texts and libraries, the resource
// and string-table readers, and their behaviour on damaged files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/messages.h"
#include "testsupport/support.h"

namespace {

// Runs the message functions against generated libraries and a fixture message file, with good
// input first and damaged copies after. Messages::SetUp copies the libraries into a dll_dir under
// the test root and points lanman.ini at it, so a test can rewrite a copy there and then name it
// like any other library. MessageFile adds an open descriptor on test.msg. The helpers lmget,
// fmt_array, fmt_list and fmt_dll turn calls into plain values to compare. Damage tests patch
// bytes with set16 and set32, save the file and call a reader again.
const char *const kLibraries[] = {"samsrv.dll", "lsasrv.dll",   "qvumsg.dll",
                                  "netmsg.dll", "kernel32.dll", "localspl.dll"};

std::string dll_dir() {
    return ozktest::root_path("shares/qvu/system32");
}

// The casts to uint8_t keep a byte of 0x80 or more from being sign-extended into the upper bits.
// Bytes 34 12 give 0x1234. The position is not checked, so the caller must know that at + 1 lies
// inside the string.
uint32_t get16(const std::string &b, size_t at) {
    return (uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8;
}
uint32_t get32(const std::string &b, size_t at) {
    return get16(b, at) | get16(b, at + 2) << 16;
}
// Bits above the low 16 are dropped: the second cast keeps bits 8 to 15.
// OddEntryLengthEndsTheBlock and others rely on the string keeping its length, since bytes are
// replaced and not inserted.
void set16(std::string &b, size_t at, uint32_t v) {
    b[at] = (char)(v & 0xFF);
    b[at + 1] = (char)(v >> 8);
}
// Low half first, matching get32: 0x80000005 is stored as 05 00 00 80.
void set32(std::string &b, size_t at, uint32_t v) {
    set16(b, at, v & 0xFFFF);
    set16(b, at + 2, v >> 16);
}

// The generated libraries and fixtures, copied to the default dll_dir under the test root.
class Messages : public ::testing::Test {
protected:
    // The directory must exist before install writes into it. Every test starts from fresh copies,
    // so a test may overwrite samsrv.dll without disturbing the next one.
    void SetUp() override {
        std::string dir = dll_dir();
        ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
        for (const char *name : kLibraries)
            install(std::string(MSG_DLL_DIR) + "/" + name, name);
        install(std::string(MSG_FIXTURE_DIR) + "/strings.dll", "strings.dll");
        // The path is a string constant that is empty when there is no such library; its first
        // character tells the cases apart, and the tests that use mingw.dll make the same check.
        if (*MSG_MINGW_DLL)
            install(MSG_MINGW_DLL, "mingw.dll");
        ozktest::write_file(ozktest::root_path("lanman.ini"),
                            "[ozkserver]\ndll_dir = " + dir + "\n");
    }
    // A failed assertion returns from install alone, and SetUp goes on, but GoogleTest then does
    // not run the test body.
    void install(const std::string &from, const std::string &name) {
        std::string data = ozktest::read_file(from);
        ASSERT_FALSE(data.empty()) << from;
        ASSERT_TRUE(ozktest::write_file(dll_dir() + "/" + name, data));
    }
    // Reads the installed copy, so a test that has already rewritten the file gets its own changes
    // back.
    std::string library(const char *name) { return ozktest::read_file(dll_dir() + "/" + name); }
};

// ---- LAN Manager message files

struct MsgResult {
    unsigned rc;
    std::string text;
    // As the buffer tests show, len is the length delivered and full the length of the whole text
    // with its inserts. They differ when the text is cut: message 110 in 10 bytes gives 10 and 11.
    unsigned len, full;
};

// Passing -1 as fd makes lmgetmessage search the libraries instead of a message file. A size of 0
// hands over a null buffer.
MsgResult lmget(int fd, unsigned msgno, std::vector<const char *> ins = {}, unsigned size = 256) {
    // One byte more than the function is told about, filled with '#', so that a write one past the
    // end shows up below.
    std::vector<char> buf(size + 1, '#');
    MsgResult r;
    // A value that no test expects, so a call that leaves either length unset fails the
    // comparison.
    r.len = r.full = 12345;
    r.rc = lmgetmessage(ins.data(), (unsigned)ins.size(), size ? buf.data() : nullptr, size, msgno,
                        fd, &r.len, &r.full, 0);
    EXPECT_EQ(buf[size], '#') << "written past the buffer";
    // strnlen stops at size, so a result without a terminator is still read within the buffer.
    if (size)
        r.text.assign(buf.data(), strnlen(buf.data(), size));
    return r;
}

class MessageFile : public Messages {
protected:
    // The base SetUp has to be called by hand, since this override replaces it; without it there
    // would be no libraries and no lanman.ini.
    void SetUp() override {
        Messages::SetUp();
        fd = open(MSG_FIXTURE_DIR "/test.msg", O_RDONLY);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { close(fd); }
    int fd = -1;
};

// Inserts that were not supplied stay in the text as written, and %% is not reduced to one percent
// sign here, unlike in FormatMessage. Both lengths count the line end but not the terminator.
TEST_F(MessageFile, TextsInsertsAndClasses) {
    const std::vector<const char *> twelve = {"a", "b", "c", "d", "e", "f",
                                              "g", "h", "i", "j", "k", "L"};
    // Message 104 with nine inserts tells two-digit numbers from one-digit ones: %11 must stay %11
    // and not become insert 1 followed by the digit 1.
    const std::vector<const char *> nine(twelve.begin(), twelve.begin() + 9);
    struct Case {
        unsigned msgno;
        std::vector<const char *> ins;
        const char *want;
    } cases[] = {
        {100, {"one", "two"}, "TST0100: Plain text with one and two.\n"},
        {100, {}, "TST0100: Plain text with %1 and %2.\n"},
        {101, {"X"}, "Information X.\n"},
        {102, {}, "Help line one.\nHelp line two.\n"},
        {103, {}, "Kept on oneline."},
        {104, {"1", "2"}, "One 1 two 2 three %3 eleven %11 twelve %12 ten %10.\n"},
        {104, twelve, "One a two b three c eleven k twelve L ten j.\n"},
        {104, nine, "One a two b three c eleven %11 twelve %12 ten %10.\n"},
        {106, {}, "Stop here and no line end."},
        {107, {}, "Percent %% and %x stay.\n"},
        {108, {}, "TST0108: Typed message.\n"},
    };
    for (const Case &c : cases) {
        MsgResult r = lmget(fd, c.msgno, c.ins);
        EXPECT_EQ(r.rc, 0u) << c.msgno;
        EXPECT_EQ(r.text, c.want) << c.msgno;
        EXPECT_EQ(r.len, strlen(c.want)) << c.msgno;
        EXPECT_EQ(r.full, strlen(c.want)) << c.msgno;
    }
}

// A number that is not found still yields text in the buffer, while len is 0, so a caller can't
// judge success by the text. Message numbers are padded to four digits: 42 gives 0042.
TEST_F(MessageFile, MissingNumbers) {
    MsgResult below = lmget(fd, 42);
    EXPECT_EQ(below.rc, 317u);
    EXPECT_EQ(below.text, "Error Number 0042?:\n");
    EXPECT_EQ(below.len, 0u);
    MsgResult above = lmget(fd, 111);
    EXPECT_EQ(above.rc, 317u);
    EXPECT_EQ(above.text, "Error Number 0111?:\n");
    // 105 lies in the file's range without a record: the component prefix and the number.
    MsgResult gap = lmget(fd, 105);
    EXPECT_EQ(gap.rc, 317u);
    EXPECT_EQ(gap.text, "TST0105?:\n");
    // The text for the gap, TST0105?: with its line end, is 10 bytes; in 5 bytes the code changes
    // from 317 to 2317.
    EXPECT_EQ(lmget(fd, 105, {}, 5).rc, 2317u);
}

// The terminator does not count against the size for the result code. With 11 bytes the call
// succeeds and reports 11, although the terminator has taken the place of the line end and 10
// characters can be read. With 10 bytes it is 2317 and 9 characters are left.
TEST_F(MessageFile, BufferOfExactlyTheLength) {
    // Message 110 is "abcdefghij\n": 11 bytes.
    MsgResult exact = lmget(fd, 110, {}, 11);
    EXPECT_EQ(exact.rc, 0u);
    EXPECT_EQ(exact.text, "abcdefghij");
    EXPECT_EQ(exact.len, 11u);
    EXPECT_EQ(exact.full, 11u);
    MsgResult shorter = lmget(fd, 110, {}, 10);
    EXPECT_EQ(shorter.rc, 2317u);
    EXPECT_EQ(shorter.text, "abcdefghi");
    EXPECT_EQ(shorter.len, 10u);
    EXPECT_EQ(shorter.full, 11u);
    // The full length counts the inserts that did not fit.
    MsgResult cut = lmget(fd, 100, {"a-long-insert", "x"}, 20);
    EXPECT_EQ(cut.rc, 2317u);
    EXPECT_EQ(cut.full, strlen("TST0100: Plain text with a-long-insert and x.\n"));
    // Size 0 comes with a null buffer and is reported as a text that did not fit.
    EXPECT_EQ(lmget(fd, 110, {}, 0).rc, 2317u);
}

// Files cut or damaged at each part the reader walks give the fallback text and 30.
TEST_F(MessageFile, DamagedFiles) {
    std::string good = ozktest::read_file(MSG_FIXTURE_DIR "/test.msg");
    ASSERT_GT(good.size(), 100u);
    // The offset table starts at byte 36 with four bytes per message, and the first is message
    // 100. Message 110 therefore has its offset at 36 + 40 = 76, and message 108 at 68.
    uint32_t off110 = get32(good, 36 + 4 * 10);
    uint32_t off108 = get32(good, 36 + 4 * 8);
    // The digit that ends the fallback text tells how far the reader came: 1 for the header, 3 for
    // the offset table, 4 for the record and 5 for its text. With the header unreadable the second
    // line starts with Error; later failures have a component prefix there.
    struct Case {
        const char *what;
        std::string data;
        unsigned msgno;
        unsigned rc;
        const char *want;
    };
    std::string wrong_number = good;
    // The message number is stored two bytes into the record. It must agree with the number asked
    // for, so 111 in the record of 110 is treated as damage.
    set16(wrong_number, off110 + 2, 111);
    std::string far_offset = good;
    set32(far_offset, 36 + 4 * 10, 0xFFFFFF00u);
    // The cuts fall inside the part they test: 36 + 40 + 2 leaves two of the four offset bytes of
    // message 110, and off108 + 6 + 4 leaves the start of the record of 108 but not its whole
    // text.
    Case cases[] = {
        {"empty", "", 110, 30, "Error Number 0110?:\nError 2290E: Error reading msg file 1\n"},
        {"header cut", good.substr(0, 35), 110, 30,
         "Error Number 0110?:\nError 2290E: Error reading msg file 1\n"},
        {"offset table cut", good.substr(0, 36 + 4 * 10 + 2), 110, 30,
         "Error Number 0110?:\nTST2290E: Error reading msg file 3\n"},
        {"record beyond the end", far_offset, 110, 30,
         "Error Number 0110?:\nTST2290E: Error reading msg file 4\n"},
        {"record of another number", wrong_number, 110, 30,
         "Error Number 0110?:\nTST2290E: Error reading msg file 4\n"},
        {"text cut", good.substr(0, off108 + 6 + 4), 108, 30,
         "Error Number 0108?:\nALT2290E: Error reading msg file 5\n"},
    };
    for (const Case &c : cases) {
        // The same path is rewritten for each case, so the descriptor is closed before the next
        // round.
        std::string path = ozktest::root_path("bad.msg");
        ASSERT_TRUE(ozktest::write_file(path, c.data));
        int bad = open(path.c_str(), O_RDONLY);
        ASSERT_GE(bad, 0);
        MsgResult r = lmget(bad, c.msgno);
        close(bad);
        EXPECT_EQ(r.rc, c.rc) << c.what;
        EXPECT_EQ(r.text, c.want) << c.what;
    }
}

// Random damage never makes the reader leave its buffer or the file's bytes (ASan watches).
TEST_F(MessageFile, MutatedFiles) {
    std::string good = ozktest::read_file(MSG_FIXTURE_DIR "/test.msg");
    // The seed is fixed and the numbers are reduced with %, not with a library distribution, so a
    // failing round comes back the same on every run and platform.
    std::mt19937 rng(1105);
    std::string path = ozktest::root_path("mut.msg");
    const std::vector<const char *> ins = {"i1", "i2", "i3"};
    for (int round = 0; round < 400; ++round) {
        std::string data = good;
        int edits = 1 + (int)(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            size_t at = rng() % data.size();
            // One edit replaces a byte, writes a four-byte value or cuts the file. Half of the
            // four-byte values lie from the file size to 7 above it, where an offset check that is
            // off by a few bytes would show.
            switch (rng() % 3) {
            case 0:
                data[at] = (char)rng();
                break;
            case 1:
                if (at + 4 <= data.size())
                    set32(data, at,
                          rng() % 2 ? (uint32_t)data.size() + rng() % 8 : (uint32_t)rng());
                break;
            default:
                data.resize(at);
                break;
            }
            // A cut at 0 leaves nothing to edit, and the next rng() % data.size() would divide by
            // zero. The empty file itself is still tested.
            if (data.empty())
                break;
        }
        ASSERT_TRUE(ozktest::write_file(path, data));
        int mfd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(mfd, 0);
        // The fixture covers 100 to 110, so 98 to 112 also asks for numbers on both sides of the
        // range and for the gap at 105. Sizes run from 1 to 64 to cut texts at many places.
        for (unsigned n = 98; n <= 112; ++n) {
            MsgResult r = lmget(mfd, n, ins, 1 + rng() % 64);
            EXPECT_TRUE(r.rc == 0 || r.rc == 317 || r.rc == 2317 || r.rc == 30) << r.rc;
        }
        close(mfd);
    }
}

// ---- FormatMessage on texts

std::string fmt_array(uint32_t flags, const char *text, std::vector<uintptr_t> args,
                      uint32_t size = 512, uint32_t *rc = nullptr) {
    // The extra '#' byte is a guard, as in lmget.
    std::vector<char> buf(size + 1, '#');
    // An empty args passes a null pointer, not an empty array, which is how the tests ask for a
    // text whose inserts have no arguments.
    uint32_t n = FormatMessage(flags | FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                               text, 0, 0, buf.data(), size, args.empty() ? nullptr : args.data());
    EXPECT_EQ(buf[size], '#');
    if (rc)
        *rc = n ? 0 : GetLastError();
    // A count of 0 means failure, and the code becomes part of the string, so a test can compare
    // it like a text: <error 87>.
    if (!n)
        return "<error " + std::to_string(GetLastError()) + ">";
    // The returned count leaves out the terminator. Equality also shows that the text has no null
    // character inside.
    EXPECT_EQ(strlen(buf.data()), n);
    return std::string(buf.data(), n);
}

// An argument slot holds the bare pointer, so the text must outlive the call; the string literals
// passed here do.
uintptr_t S(const char *s) {
    return (uintptr_t)s;
}

// A line end in the source, be it CR LF, LF, CR or LF CR, becomes one newline. With a width in the
// low bits it becomes a blank instead, unless FORMAT_MESSAGE_KEEP_LINE_ENDS is set. 0xFF turns
// line ends into blanks without breaking lines.
TEST_F(Messages, FormatInsertsAndEscapes) {
    // An asterisk uses up a slot ahead of the value. In %1!*.*s! with 6, 2 and "abcdef", slot 1 is
    // the width, slot 2 the precision and slot 3 the text, which gives four blanks and "ab". After
    // %1!*d! the next free argument is therefore %3.
    struct Case {
        uint32_t flags;
        const char *text;
        std::vector<uintptr_t> args;
        const char *want;
    } cases[] = {
        {0, "%1 and %2", {S("one"), S("two")}, "one and two"},
        {0, "%2 before %1", {S("one"), S("two")}, "two before one"},
        {0,
         "[%1!d!|%2!04x!|%3!-5s!|%4!c!]",
         {(uintptr_t)-7, 0xAB, S("ab"), 'Z'},
         "[-7|00ab|ab   |Z]"},
        {0, "[%1!*.*s!]", {6, 2, S("abcdef")}, "[    ab]"},
        {0, "[%1!*d!%3]", {4, 9, S("!")}, "[   9!]"},
        {0, "%1!S! %2!C!", {S("text"), 'q'}, "text q"},
        {0, "%1!lu!", {(uintptr_t)4000000000u}, "4000000000"},
        {0, "a%nb%tc%bd%re%%f%.g%!", {}, "a\nb\tc d\re%f.g!"},
        {0, "end%0 never shown", {}, "end"},
        {0, "one\r\ntwo\nthree\rfour\n\rfive", {}, "one\ntwo\nthree\nfour\nfive"},
        {0, "%12", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, S("twelfth")}, "twelfth"},
        {FORMAT_MESSAGE_IGNORE_INSERTS, "%1 %2!d! %n %% x", {}, "%1 %2!d! %n %% x"},
        {FORMAT_MESSAGE_IGNORE_INSERTS, "cut%0here", {}, "cut"},
        {0xFF, "no\r\nwrap at all here", {}, "no wrap at all here"},
        {10 | FORMAT_MESSAGE_KEEP_LINE_ENDS, "ab\r\ncd", {}, "ab\ncd"},
        {10, "ab\r\ncd", {}, "ab cd"},
        {10, "abcdefghijklmnopqrstuvwxyz", {}, "abcdefghij\nklmnopqrst\nuvwxyz"},
        {8, "one two   three%nfour", {}, "one two\nthree\nfour"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fmt_array(c.flags, c.text, c.args), c.want) << c.text;
}

// Conversions other than integers, characters and texts (and %n above all) are refused.
TEST_F(Messages, FormatRefusesBadInserts) {
    // With 210 arguments at hand, a refusal comes from the form of the insert and not from a
    // missing argument. Slots end at 200: %200!*s! would need slot 201, and so would %199!*.*s!.
    std::vector<uintptr_t> many(210, S("v"));
    const char *bad[] = {
        "%1!n!",
        "%1!hn!",
        "%1!p!",
        "%1!f!",
        "%1!ls!",
        "%1!s",
        "%1!!",
        "%1!***d!",
        "%1!d%n!",
        "%1234",
        "%200!*s!",
        "%199!*.*s!",
        "%1!0000000000000000000000000000000d!",
    };
    for (const char *text : bad) {
        uint32_t rc = 0;
        EXPECT_EQ(fmt_array(0, text, many, 512, &rc), "<error 87>") << text;
        EXPECT_EQ(rc, 87u) << text;
    }
    // The last slots that fit: argument 200, and 199 with one asterisk.
    EXPECT_EQ(fmt_array(0, "%200", many), "v");
    // Index 198 is argument 199. It supplies the width 3, and the text comes from argument 200, so
    // "v" is padded with two blanks.
    many[198] = 3;
    EXPECT_EQ(fmt_array(0, "%199!*s!", many), "  v");
    // Inserts without arguments.
    uint32_t rc = 0;
    // The helper turns the empty list into a null pointer, and %1 is then refused instead of being
    // left in the text.
    fmt_array(0, "%1", {}, 512, &rc);
    EXPECT_EQ(rc, 87u);
}

// Takes the wrapped text apart at its newlines, checks each line, and joins the lines again with
// one blank. If the result equals the source with its line end as a blank, wrapping neither lost
// nor added a character.
TEST_F(Messages, FormatWidth20BreaksAtBlanks) {
    const char *text = "The quick brown fox jumps over the lazy dog while seventeen "
                       "characteristically long words wait\r\nfor their turn.";
    std::string out = fmt_array(20, text, {});
    std::string words, line;
    size_t start = 0;
    while (start <= out.size()) {
        size_t nl = out.find('\n', start);
        line = out.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        EXPECT_LE(line.size(), 20u) << line;
        EXPECT_NE(line.front(), ' ') << line;
        // The last line has no break after it, so the check for a blank before the break is left
        // out there.
        if (nl != std::string::npos) {
            EXPECT_NE(line.back(), ' ') << line;
        }
        words += (words.empty() ? "" : " ") + line;
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    // Only blanks were turned into breaks; the trailing line end became a blank.
    EXPECT_EQ(words, "The quick brown fox jumps over the lazy dog while seventeen "
                     "characteristically long words wait for their turn.");
    // "The quick brown fox" has 19 characters; with " jumps" it would have 25, so the break falls
    // before that word.
    EXPECT_EQ(out.substr(0, 20), "The quick brown fox\n");
}

TEST_F(Messages, FormatBufferSizes) {
    uint32_t rc = 0;
    // Unlike lmgetmessage, the size must have room for the terminator: six letters need 7, and 6
    // gives 122.
    EXPECT_EQ(fmt_array(0, "abcdef", {}, 7), "abcdef");
    fmt_array(0, "abcdef", {}, 6, &rc);
    EXPECT_EQ(rc, 122u);
    fmt_array(0, "%1!100s!", {S("x")}, 50, &rc);
    EXPECT_EQ(rc, 122u);
    // The padded length is measured against the size before it matters how large it is: a width of
    // 1000000000 gives the same 122 as the width of 100 above.
    fmt_array(0, "%1!*s!", {1000000000, S("x")}, 50, &rc);
    EXPECT_EQ(rc, 122u);
    // The allocating form: the text in a new buffer, still bounded by size.
    char *text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is the address of a char pointer,
    // cast to char *. The caller owns the new text and releases it with lmfree. Size is an upper
    // bound here: 9 letters fit in 64, but not in 9, because of the terminator.
    uint32_t n = FormatMessage(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING,
                               "allocated", 0, 0, (char *)&text, 64, nullptr);
    ASSERT_EQ(n, 9u);
    EXPECT_STREQ(text, "allocated");
    lmfree(text);
    // Reset so that the check after the failed call can't see the pointer that was just freed.
    text = nullptr;
    EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING,
                            "allocated", 0, 0, (char *)&text, 9, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), 122u);
    EXPECT_EQ(text, nullptr);
    // No buffer, no source.
    EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_STRING, "x", 0, 0, nullptr, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), 87u);
    char buf[16];
    // No source flag is set, so the text argument does not count as a source and the call gives
    // 87.
    EXPECT_EQ(FormatMessage(0, "x", 0, 0, buf, sizeof buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), 87u);
}

// Without FORMAT_MESSAGE_ARGUMENT_ARRAY the last argument is read as a pointer to a va_list, hence
// &ap. The list has no type information, so the conversions in the text must match what the caller
// passes.
uint32_t fmt_list(char *buf, uint32_t size, const char *text, ...) {
    va_list ap;
    va_start(ap, text);
    uint32_t n = FormatMessage(FORMAT_MESSAGE_FROM_STRING, text, 0, 0, buf, size, &ap);
    va_end(ap);
    return n;
}

// %3 comes before %1 and %2 in the text but after them in the list, so the arguments can't simply
// be fetched in the order of the text. 1L << 40 needs !ld! to keep its upper bits. %4!*s! takes 3
// as the width and then "w".
TEST_F(Messages, FormatArgumentList) {
    char buf[64];
    ASSERT_GT(fmt_list(buf, sizeof buf, "%3 %1!d! %2!ld! %4!*s!", -5, 1L << 40, "text", 3, "w"),
              0u);
    EXPECT_STREQ(buf, "text -5 1099511627776   w");
}

// ---- FormatMessage and lmgetmessage on the generated libraries

std::string fmt_dll(uint32_t flags, const char *dll, uint32_t id, uint32_t *err,
                    const std::vector<uintptr_t> &args = {}) {
    char buf[512];
    // Without args the inserts stay in the text as written, and with args they are filled. The
    // result is empty on failure, and err holds the code, or 0 on success.
    uint32_t n = FormatMessage(
        flags | (args.empty() ? FORMAT_MESSAGE_IGNORE_INSERTS : FORMAT_MESSAGE_ARGUMENT_ARRAY), dll,
        id, 0, buf, sizeof buf, args.empty() ? nullptr : (void *)args.data());
    *err = n ? 0 : GetLastError();
    return n ? std::string(buf, n) : "";
}

// With both source flags the library is searched first and the system texts second, so 5 is
// missing in netmsg.dll alone but found with both. 0x80070005 gives the text of 5 when the system
// is the sole source, and 317 when a library is named as well. 8191 and 8207 lie just outside the
// block 8192 to 8206.
TEST_F(Messages, FormatFromLibraries) {
    const uint32_t H = FORMAT_MESSAGE_FROM_HMODULE, SYS = FORMAT_MESSAGE_FROM_SYSTEM;
    struct Case {
        uint32_t flags;
        const char *dll;
        uint32_t id;
        const char *want;
        uint32_t err;
    } cases[] = {
        {H, "samsrv.dll", 8192, "Administrator\n", 0},
        {H, "samsrv.dll", 0x210E, "Every guest of the domain\n", 0},
        {H, "netmsg.dll", 2102, "The workstation driver is missing.\n", 0},
        {H, "netmsg.dll", 5, "", 317},
        {H | SYS, "netmsg.dll", 5, "Access was refused.\n", 0},
        {SYS, nullptr, 0x80070005u, "Access was refused.\n", 0},
        {H | SYS, "netmsg.dll", 0x80070005u, "", 317},
        {H, "nosuch.dll", 1, "", 317},
        {H, "samsrv.dll", 8191, "", 317},
        {H, "samsrv.dll", 8207, "", 317},
    };
    for (const Case &c : cases) {
        uint32_t err = 99;
        EXPECT_EQ(fmt_dll(c.flags, c.dll, c.id, &err), c.want) << c.id;
        EXPECT_EQ(err, c.err) << c.id;
    }
    uint32_t err;
    EXPECT_EQ(fmt_dll(H, "localspl.dll", 10, &err,
                      {S("7"), S("report"), S("ann"), S("lp0"), S("lpt1"), S("4096"), S("2")}),
              "Document 7, report, owned by ann, printed on lp0 through port lpt1; 4096 bytes, "
              "2 pages.\n");
}

// With fd -1 the configured libraries are searched in turn. Inserts that are not supplied stay in
// place, so message 10 with three of its seven keeps %4 to %7. For 9999 both the text and the two
// lengths stay empty, unlike a missing number in a message file.
TEST_F(Messages, LmGetMessageSearchesTheLibraries) {
    struct Case {
        unsigned msgno;
        std::vector<const char *> ins;
        const char *want;
        unsigned rc;
    } cases[] = {
        {2102, {}, "The workstation driver is missing.\n", 0},
        {193, {"ozk.srv"}, "ozk.srv is not a program this system can run.\n", 0},
        {193, {}, "%1 is not a program this system can run.\n", 0},
        {10,
         {"1", "2", "3"},
         "Document 1, 2, owned by 3, printed on %4 through port %5; %6 bytes, "
         "%7 pages.\n",
         0},
        {6549, {}, "Authenticated Users\n", 0},
        {9999, {}, "", 317},
    };
    for (const Case &c : cases) {
        MsgResult r = lmget(-1, c.msgno, c.ins);
        EXPECT_EQ(r.rc, c.rc) << c.msgno;
        EXPECT_EQ(r.text, c.want) << c.msgno;
        EXPECT_EQ(r.len, c.rc ? 0 : strlen(c.want)) << c.msgno;
        EXPECT_EQ(r.full, r.len) << c.msgno;
    }
    // Too long for the buffer in netmsg.dll: the search goes on, and the last library's error
    // is the result.
    EXPECT_EQ(lmget(-1, 2102, {}, 10).rc, 317u);
}

// The activity monitor's 48 texts fit the places the screen gives them: soft labels of 8
// characters, labels before their value columns, the dotted leaders of 27, the status line and
// the 80-column title line with its widest values.
TEST_F(Messages, ActivityMonitorTextsFitTheirPlaces) {
    std::vector<std::string> t;
    for (unsigned i = 0; i < 48; i++) {
        // The title line's values at their widest: 100 percent and 8-digit rates.
        std::vector<const char *> ins = {"ABCDEFGHIJKLMNO"};
        if (i == 25)
            ins = {"100", "12345678", "12345678", "Wed", "Sep", "30", "23", "59", "59"};
        MsgResult r = lmget(-1, 6200 + i, ins);
        ASSERT_EQ(r.rc, 0u) << 6200 + i;
        ASSERT_FALSE(r.text.empty());
        // Drops one line end if there is one: the comparison counts as 1 or 0, so "CPU\n" is
        // measured as 3 and "CPU" also as 3.
        t.push_back(r.text.substr(0, r.text.size() - (r.text.back() == '\n')));
    }
    // entry is added to 6200 to get the message number, and width is the largest number of
    // characters allowed there.
    struct Place {
        int entry;
        size_t width;
    } places[] = {{0, 37},  {1, 37},  {2, 36},  {3, 23},  {4, 18},  {5, 80},  {6, 36},  {7, 8},
                  {8, 8},   {9, 8},   {10, 21}, {11, 80}, {12, 80}, {13, 80}, {14, 80}, {15, 8},
                  {16, 78}, {17, 36}, {18, 80}, {19, 78}, {20, 76}, {21, 80}, {22, 37}, {23, 96},
                  {24, 96}, {25, 80}, {26, 8},  {27, 8},  {28, 8},  {29, 8},  {30, 9},  {31, 7},
                  {32, 26}, {33, 10}, {34, 27}, {35, 27}, {36, 27}, {37, 27}, {38, 27}, {39, 13},
                  {40, 18}, {41, 8},  {42, 17}, {43, 10}, {44, 8},  {45, 36}, {46, 36}, {47, 80}};
    for (const Place &p : places)
        EXPECT_LE(t[p.entry].size(), p.width) << 6200 + p.entry << ": " << t[p.entry];
}

TEST_F(Messages, AccountAndSidNames) {
    const char *sam[] = {"Administrator",
                         "Guest",
                         "Domain Admins",
                         "Domain Users",
                         "None",
                         "Administrators",
                         "Server Operators",
                         "Power Users",
                         "Users",
                         "Guests",
                         "Account Operators",
                         "Print Operators",
                         "Backup Operators",
                         "Replicator",
                         "Domain Guests"};
    const char *lsa[] = {
        "NULL SID",         "Everyone",     "LOCAL",   "CREATOR OWNER", "CREATOR GROUP",
        "NT Pseudo Domain", "NT AUTHORITY", "DIALUP",  "NETWORK",       "BATCH",
        "INTERACTIVE",      "SERVICE",      "BUILTIN", "SYSTEM",        "ANONYMOUS LOGON"};
    // Names have the ids 8192 to 8206 (0x2000 to 0x200E), and the comments of the accounts lie
    // 0x100 above their names. The library texts end in a newline, as FormatFromLibraries shows,
    // but these functions return them without it. Every returned string belongs to the caller.
    for (uint32_t i = 0; i < 15; ++i) {
        char *name = GetSamMessageString(8192 + i);
        EXPECT_STREQ(name, sam[i]);
        lmfree(name);
        char *comment = GetSamMessageString(0x2100 + i);
        EXPECT_GT(strlen(comment), 0u);
        EXPECT_EQ(strchr(comment, '\n'), nullptr);
        lmfree(comment);
        name = GetLsaMessageString(8192 + i);
        EXPECT_STREQ(name, lsa[i]);
        lmfree(name);
    }
    char *auth = GetLsaMessageString(6549);
    EXPECT_STREQ(auth, "Authenticated Users");
    lmfree(auth);
}

// Both ids are one past the last that exists. The functions end the process instead of returning
// an error, so their callers get a usable text or do not go on.
TEST_F(Messages, MissingAccountNameEndsTheProcess) {
    // The threadsafe style starts the test program anew for each death check instead of going on
    // from a bare fork, so SetUp also runs again in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(GetSamMessageString(8207), "");
    EXPECT_DEATH(GetLsaMessageString(6550), "");
}

// ---- LoadString

TEST_F(Messages, LoadStringReadsTheRightTable) {
    std::vector<const char *> dlls = {"strings.dll"};
    if (*MSG_MINGW_DLL)
        dlls.push_back("mingw.dll");
    for (const char *dll : dlls) {
        char buf[32];
        // "Seventeen" needs 10 bytes with its terminator, so 10 is the smallest size that works,
        // and 9 returns 0 with 122 and no cut text.
        struct Case {
            uint32_t id;
            int size;
            int want;
            const char *text;
            uint32_t err;
        } cases[] = {
            {17, 32, 9, "Seventeen", 0}, {18, 32, 8, "Eighteen", 0}, {40, 32, 5, "Forty", 0},
            {17, 10, 9, "Seventeen", 0}, {17, 9, 0, "", 122},        {19, 32, 0, "", 317},
            {33, 32, 0, "", 317},        {1000, 32, 0, "", 317},
        };
        for (const Case &c : cases) {
            // Cleared first, so that the code of an earlier case can't be taken for the result of
            // this one.
            SetLastError(0);
            memset(buf, '#', sizeof buf);
            int n = LoadString(dll, c.id, buf, c.size);
            EXPECT_EQ(n, c.want) << dll << " " << c.id;
            EXPECT_EQ(GetLastError(), c.err) << dll << " " << c.id;
            if (n) {
                EXPECT_STREQ(buf, c.text);
            }
        }
    }
    // String 1 of resource 1 exists only in our fixture; 17 is string 1 of resource 2.
    char buf[8];
    EXPECT_EQ(LoadString("strings.dll", 1, buf, sizeof buf), 3);
    EXPECT_EQ(LoadString("samsrv.dll", 17, buf, sizeof buf), 0);
    EXPECT_EQ(GetLastError(), 317u);
    EXPECT_EQ(LoadString("nosuch.dll", 17, buf, sizeof buf), 0);
    EXPECT_EQ(GetLastError(), 317u);
    EXPECT_EQ(LoadString(nullptr, 17, buf, sizeof buf), 0);
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_EQ(LoadString("strings.dll", 17, buf, 0), 0);
    EXPECT_EQ(GetLastError(), 87u);
}

// ---- LoadResource

TEST_F(Messages, LoadResourceMatching) {
    std::string path = dll_dir() + "/strings.dll";
    struct Case {
        uint32_t type, name, lang, rc;
    } cases[] = {
        {RT_MESSAGETABLE, 0, 0, 0},       {RT_MESSAGETABLE, 7, 0x409, 0}, // any name for type 11
        {RT_MESSAGETABLE, 0, 0x407, 317}, {RT_STRING, 2, 0, 0},           {RT_STRING, 3, 0x409, 0},
        {RT_STRING, 4, 0, 317},           {RT_STRING, 0, 0, 0},           {16, 0, 0, 317},
    };
    for (const Case &c : cases) {
        void *data = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(LoadResourceSized(path.c_str(), c.type, c.name, c.lang, &data, &size), c.rc)
            << c.type << "/" << c.name;
        // A buffer is handed out exactly when the call succeeds, so a failure leaves the caller
        // nothing to free.
        EXPECT_EQ(data != nullptr, c.rc == 0);
        lmfree(data);
    }
    void *data = nullptr;
    // A file that can't be found gives 2, and one that is there but is no library gives 1392.
    // LoadString and FormatMessage report a missing library as 317 instead.
    EXPECT_EQ(LoadResource((dll_dir() + "/nosuch.dll").c_str(), 11, 0, 0, &data), 2u);
    ozktest::write_file(dll_dir() + "/text.dll", std::string(400, 'x'));
    EXPECT_EQ(LoadResource((dll_dir() + "/text.dll").c_str(), 11, 0, 0, &data), 1392u);
    EXPECT_EQ(data, nullptr);
}

TEST_F(Messages, LoadResourceHeaders) {
    std::string good = library("samsrv.dll");
    ASSERT_GT(good.size(), 0x400u);
    // Byte 60 holds the offset of the PE header. Its low 16 bits are enough for these small files.
    uint32_t pe = get16(good, 60);
    // The first section header follows 4 bytes of signature, 20 of file header and 224 of 32-bit
    // optional header, 248 in all. Inside it, 8 is the virtual size, 12 the address, 16 the raw
    // size and 20 the file offset.
    size_t sec = pe + 248;
    // Saves the bytes as x.dll, loads the message table from it and returns the code. Each case
    // below starts again from good, so that one change at a time is tested.
    auto load = [&](const std::string &data) {
        ozktest::write_file(dll_dir() + "/x.dll", data);
        void *out = nullptr;
        uint32_t rc = LoadResource((dll_dir() + "/x.dll").c_str(), 11, 0, 0, &out);
        EXPECT_EQ(out != nullptr, rc == 0);
        lmfree(out);
        return rc;
    };
    EXPECT_EQ(load(good), 0u);
    std::string d = good;
    d[1] = 'X';
    EXPECT_EQ(load(d), 1392u) << "no MZ";
    d = good;
    set16(d, 24, 63);
    EXPECT_EQ(load(d), 1392u) << "relocation field below 64";
    d = good;
    d[pe + 1] = 'X';
    EXPECT_EQ(load(d), 1392u) << "no PE";
    d = good;
    set16(d, 60, 0xFFF0);
    EXPECT_EQ(load(d), 1392u) << "PE header beyond the end";
    d = good;
    // Offset 6 from the PE signature is the number of sections. At 40 bytes each, 0x7FFF of them
    // need over a million bytes.
    set16(d, pe + 6, 0x7FFF);
    EXPECT_EQ(load(d), 1392u) << "section table beyond the end";
    d = good;
    // The name field is 8 bytes, padded with nulls, and is replaced whole. The file is still well
    // formed, so the answer is 317, not found, and not 1392.
    memcpy(&d[sec], ".data\0\0\0", 8);
    EXPECT_EQ(load(d), 317u) << "no .rsrc";
    d = good;
    set32(d, sec + 16, (uint32_t)good.size());
    EXPECT_EQ(load(d), 1392u) << "raw data beyond the end";
    d = good;
    // A sum of this offset and a raw size of 0x200 or more wraps round 32 bits to a small number,
    // so the bounds check has to hold without relying on such a sum.
    set32(d, sec + 20, 0xFFFFFE00u);
    EXPECT_EQ(load(d), 1392u) << "raw data pointer beyond the end";
    // The data address must fall in a section that holds it in the file.
    d = good;
    set32(d, sec + 12, 0x5000);
    EXPECT_EQ(load(d), 317u) << "data address in no section";
}

// A resource section split in two: the directory and data run on into rsrc1.
TEST_F(Messages, LoadResourceContinuation) {
    std::string d = library("samsrv.dll");
    uint32_t pe = get16(d, 60);
    size_t sec = pe + 248;
    uint32_t vsize = get32(d, sec + 8), raw = get32(d, sec + 16), ptr = get32(d, sec + 20);
    // These two checks keep the split possible: the second part must not be empty, and a second
    // header of 40 bytes must fit before the raw data begins.
    ASSERT_GT(vsize, 0x200u);
    ASSERT_LE(sec + 80, ptr);
    set16(d, pe + 6, 2);
    // No resource byte moves. The first section shrinks to 0x200 bytes, and the second header
    // claims the rest, at the address and file offset 0x200 further on.
    set32(d, sec + 8, 0x200);
    set32(d, sec + 16, 0x200);
    size_t s2 = sec + 40;
    memcpy(&d[s2], "rsrc1\0\0\0", 8);
    set32(d, s2 + 8, vsize - 0x200);
    set32(d, s2 + 12, get32(d, sec + 12) + 0x200);
    set32(d, s2 + 16, raw - 0x200);
    set32(d, s2 + 20, ptr + 0x200);
    // The section flags for readable, initialized data.
    set32(d, s2 + 36, 0x40000040);
    ozktest::write_file(dll_dir() + "/samsrv.dll", d);
    for (uint32_t id = 0x2000; id <= 0x200E; ++id) {
        char *text = GetSamMessageString(id);
        EXPECT_GT(strlen(text), 0u);
        lmfree(text);
    }
    // 0x210E is the last entry of the table, so its text lies at the far end of the resource data.
    char *last = GetSamMessageString(0x210E);
    EXPECT_STREQ(last, "Every guest of the domain");
    lmfree(last);
}

// An odd entry length marks the entry damaged: it and the rest of its block are not found.
TEST_F(Messages, OddEntryLengthEndsTheBlock) {
    std::string d = library("samsrv.dll");
    void *data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(LoadResourceSized((dll_dir() + "/samsrv.dll").c_str(), 11, 0, 0, &data, &size), 0u);
    std::string table((const char *)data, size);
    lmfree(data);
    // Finding the loaded table's bytes in the file gives the position that turns an offset inside
    // the table into one inside the file.
    size_t at = d.find(table);
    ASSERT_NE(at, std::string::npos);
    // Block 0 holds 0x2000-0x200E; the entry of 0x2003 follows three others.
    uint32_t pos = get32(table, 4 + 8);
    // Entries have no index. Each starts with its own length, so reaching 0x2003 means adding the
    // lengths of 0x2000, 0x2001 and 0x2002.
    for (int i = 0; i < 3; ++i)
        pos += get16(table, pos);
    set16(d, at + pos, get16(table, pos) + 1);
    ozktest::write_file(dll_dir() + "/samsrv.dll", d);
    uint32_t err;
    EXPECT_EQ(fmt_dll(FORMAT_MESSAGE_FROM_HMODULE, "samsrv.dll", 0x2002, &err), "Domain Admins\n");
    for (uint32_t id : {0x2003u, 0x2004u, 0x200Eu}) {
        EXPECT_EQ(fmt_dll(FORMAT_MESSAGE_FROM_HMODULE, "samsrv.dll", id, &err), "") << id;
        EXPECT_EQ(err, 317u);
    }
    // Block 1 has an offset of its own, so damage in block 0 does not reach it.
    EXPECT_EQ(fmt_dll(FORMAT_MESSAGE_FROM_HMODULE, "samsrv.dll", 0x2100, &err),
              "Built-in account that runs the computer or domain\n");
}

// Block offsets and entry lengths that leave the message table give "not found".
TEST_F(Messages, MessageTableBounds) {
    std::string good = library("samsrv.dll");
    void *data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(LoadResourceSized((dll_dir() + "/samsrv.dll").c_str(), 11, 0, 0, &data, &size), 0u);
    std::string table((const char *)data, size);
    lmfree(data);
    size_t at = good.find(table);
    ASSERT_NE(at, std::string::npos);
    // The last entry of the table is that of 0x210E.
    uint32_t last = get32(table, 4 + 12 + 8);
    for (uint32_t id = 0x2100; id < 0x210E; ++id)
        last += get16(table, last);
    ASSERT_LT(last, size);
    // field is counted from the start of the table, and width is the number of bits to write. The
    // huge block count is the one case that still finds its text, because the wanted block comes
    // up before the search would leave the table.
    struct Case {
        const char *what;
        size_t field;
        uint32_t value;
        int width;
        uint32_t id;
        bool found;
    } cases[] = {
        {"block offset beyond the table", 4 + 12 + 8, size, 32, 0x2100, false},
        {"block offset at the last byte", 4 + 12 + 8, size - 1, 32, 0x2100, false},
        {"huge block count", 0, 0xFFFFFFFFu, 32, 0x2100, true},
        {"last entry runs past the table", last, 0x1000, 16, 0x210E, false},
        {"entry of length zero", last, 0, 16, 0x210E, false},
    };
    for (const Case &c : cases) {
        std::string d = good;
        if (c.width == 32)
            set32(d, at + c.field, c.value);
        else
            set16(d, at + c.field, c.value);
        // No terminator anywhere after the last entry's header.
        std::fill(d.begin() + (long)(at + last + 4), d.begin() + (long)(at + size), 'A');
        ozktest::write_file(dll_dir() + "/bounds.dll", d);
        uint32_t err;
        std::string text = fmt_dll(FORMAT_MESSAGE_FROM_HMODULE, "bounds.dll", c.id, &err);
        EXPECT_EQ(err == 0, c.found) << c.what << ": " << text;
    }
}

// A directory whose entries all lead back to itself ends at the level limit, and quickly.
TEST_F(Messages, LoopingDirectoryEnds) {
    std::string d = library("samsrv.dll");
    uint32_t pe = get16(d, 60);
    uint32_t ptr = get32(d, pe + 248 + 20), raw = get32(d, pe + 248 + 16);
    // As many entries as fit: 16 bytes of directory header, then 8 per entry. A raw size of 0x1000
    // gives (4096 - 16) / 8 = 510.
    unsigned count = (raw - 16) / 8;
    // Offset 12 counts the entries with names and offset 14 those with numbers, so the whole
    // directory becomes numbered entries.
    set16(d, ptr + 12, 0);
    set16(d, ptr + 14, count);
    for (unsigned i = 0; i < count; ++i) {
        set32(d, ptr + 16 + 8 * i, 11);
        // The top bit marks a subdirectory, and the rest is its offset from the start of the
        // resources. Offset 0 is the root again, so each entry leads back to the directory it
        // stands in.
        set32(d, ptr + 16 + 8 * i + 4, 0x80000000u);
    }
    ozktest::write_file(dll_dir() + "/loop.dll", d);
    auto start = std::chrono::steady_clock::now();
    void *data = nullptr;
    EXPECT_EQ(LoadResource((dll_dir() + "/loop.dll").c_str(), 11, 0, 0, &data), 317u);
    // A limit on depth alone may not be enough: following 510 entries on each of three levels
    // would make over 130 million paths.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Random damage to a generated library: every reader gives one of its errors or a text, and
// nothing is read outside the file's bytes or the buffers (ASan watches).
TEST_F(Messages, MutatedLibraries) {
    std::string good = library("samsrv.dll");
    std::string strings = library("strings.dll");
    std::mt19937 rng(2105);
    std::string path = dll_dir() + "/mut.dll";
    for (int round = 0; round < 1500; ++round) {
        // Every third round damages strings.dll, so that string resources are covered as well as
        // message tables.
        std::string d = round % 3 == 2 ? strings : good;
        // Both positions are read before the first edit, while the headers are still intact.
        uint32_t pe = get16(d, 60);
        uint32_t rsrc = get32(d, pe + 248 + 20);
        int edits = 1 + (int)(rng() % 4);
        // Stops once a cut has emptied the file, since rng() % span with a span of 0 would divide
        // by zero.
        for (int e = 0; e < edits && !d.empty(); ++e) {
            // Mostly the headers and the resource directory, where the offsets live.
            size_t span = rng() % 2 ? d.size() : std::min<size_t>(d.size(), rsrc + 0x100);
            size_t at = rng() % span;
            switch (rng() % 5) {
            case 0:
                d[at] = (char)rng();
                break;
            case 4: // a run without terminators, up to the end of the file
                for (size_t i = at; i < d.size() && i < at + 8 + rng() % 64; ++i)
                    d[i] = (char)(1 + rng() % 255);
                if (rng() % 2)
                    std::fill(d.begin() + (long)at, d.end(), 'A');
                break;
            case 1:
                if (at + 4 <= d.size()) {
                    // Values at the limits of signed and unsigned arithmetic and at the end of the
                    // file. At size - 3 a four-byte read goes one byte too far, which a check of
                    // the start alone would miss.
                    const uint32_t edge[] = {0,
                                             1,
                                             0x7FFFFFFF,
                                             0x80000000u,
                                             0xFFFFFFFFu,
                                             (uint32_t)d.size(),
                                             (uint32_t)d.size() - 3};
                    set32(d, at, rng() % 2 ? edge[rng() % 7] : (uint32_t)rng());
                }
                break;
            case 2:
                // 0xFFFF is the largest count or length, and values below 0x40 make lengths that
                // are too short, odd or zero.
                if (at + 2 <= d.size())
                    set16(d, at, rng() % 2 ? 0xFFFF : rng() % 0x40);
                break;
            default:
                d.resize(at);
                break;
            }
        }
        ASSERT_TRUE(ozktest::write_file(path, d));
        void *data = nullptr;
        uint32_t size = 0;
        uint32_t rc = LoadResourceSized(path.c_str(), 11, 0, 0, &data, &size);
        EXPECT_TRUE(rc == 0 || rc == 317 || rc == 1392) << rc;
        lmfree(data);
        // The first, a middle and the last id of samsrv.dll, and one that it does not have.
        for (uint32_t id : {0x2000u, 0x2007u, 0x210Eu, 5u}) {
            uint32_t err;
            fmt_dll(FORMAT_MESSAGE_FROM_HMODULE, "mut.dll", id, &err);
            EXPECT_TRUE(err == 0 || err == 317 || err == 87 || err == 122) << err;
        }
        char buf[24];
        // Asks for 17, 18 or 19: two strings that strings.dll has and one it lacks. The count
        // leaves out the terminator, so it must stay below the buffer size.
        int n = LoadString("mut.dll", 17 + rng() % 3, buf, sizeof buf);
        EXPECT_TRUE(n >= 0 && n < (int)sizeof buf) << n;
    }
}

// ---- Outside-made library

TEST_F(Messages, MingwLibraryIsRead) {
    if (!*MSG_MINGW_DLL)
        GTEST_SKIP() << "the i686 binutils are not installed";
    struct Case {
        uint32_t id;
        const char *want;
    } cases[] = {
        {100, "abc\n"}, {101, "Two x inserts y.\n"}, {102, "xyzuv\n"}, {300, "Second block\n"}};
    for (const Case &c : cases) {
        uint32_t err;
        EXPECT_EQ(fmt_dll(FORMAT_MESSAGE_FROM_HMODULE, "mingw.dll", c.id, &err, {S("x"), S("y")}),
                  c.want)
            << c.id;
    }
    uint32_t err;
    EXPECT_EQ(fmt_dll(FORMAT_MESSAGE_FROM_HMODULE, "mingw.dll", 103, &err), "");
    EXPECT_EQ(err, 317u);
}

} // namespace
