// logview's record reading over hostile records (every length and offset past the record, texts
// without their terminators, more strings than it holds) and the expansion of "%%" parameters,
// including references cut off at the end of the text.
#include "logfmt.h"

#include "core/ntbytes.h"
#include "testsupport/support.h"
#include "tooltest.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// A multibyte record: source "Src", computer "PC", SID S-1-5-18, strings "a" and "bc", 3 data
// bytes; the offsets are those of this layout.
std::vector<uint8_t> good_record() {
    std::string tail = std::string("Src\0PC\0", 7);
    tail += std::string("\0", 1);                                // to 64
    tail += std::string("\x01\x01\0\0\0\0\0\x05\x12\0\0\0", 12); // SID at 64
    tail += std::string("a\0bc\0", 5);                           // strings at 76
    tail += "XYZ";                                               // data at 81
    std::vector<uint8_t> r(56 + tail.size() + 4, 0);
    uint32_t len = uint32_t(r.size());
    ozkbytes::st32(&r[0], len);
    ozkbytes::st32(&r[16], 1000);
    ozkbytes::st32(&r[20], 0x40000123);
    ozkbytes::st16(&r[24], 4);
    ozkbytes::st16(&r[26], 2);
    ozkbytes::st16(&r[28], 3);
    ozkbytes::st32(&r[36], 76);
    ozkbytes::st32(&r[40], 12);
    ozkbytes::st32(&r[44], 64);
    ozkbytes::st32(&r[48], 3);
    ozkbytes::st32(&r[52], 81);
    memcpy(&r[56], tail.data(), tail.size());
    return r;
}

TEST(LogFmt, GoodRecord) {
    std::vector<uint8_t> r = good_record();
    EventRecord rec;
    logfmt_parse(r.data(), uint32_t(r.size()), &rec);
    EXPECT_EQ(rec.written, 1000u);
    EXPECT_EQ(rec.event_id, 0x40000123u);
    EXPECT_EQ(rec.type, 4);
    EXPECT_EQ(rec.category, 3);
    EXPECT_EQ(rec.source, "Src");
    EXPECT_EQ(rec.computer, "PC");
    EXPECT_EQ(rec.strings, (std::vector<std::string>{"a", "bc"}));
    EXPECT_EQ(rec.sid, r.data() + 64);
    ASSERT_EQ(rec.data_length, 3u);
    EXPECT_EQ(std::string((const char *)rec.data, 3), "XYZ");
}

TEST(LogFmt, HostileFieldsStayInsideTheRecord) {
    struct Row {
        const char *what;
        uint32_t off, size, value;
        size_t strings; // strings read
        bool sid, data;
    } rows[] = {
        // The bytes after the strings read as further strings, up to the record's end.
        {"string count above the strings", 26, 2, 1000, 6, true, true},
        {"string offset past the record", 36, 4, 0xFFFFFFF0, 0, true, true},
        {"string offset on the last byte", 36, 4, 0, 2, true, true}, // patched below
        {"SID length past the record", 40, 4, 0x7FFFFFFF, 2, false, true},
        {"SID offset past the record", 44, 4, 0xFFFFFF00, 2, false, true},
        {"SID length below its sub-authorities", 40, 4, 8, 2, false, true},
        {"data length past the record", 48, 4, 0xFFFFFFFF, 2, true, false},
        {"data offset past the record", 52, 4, 0xFFFFFFFC, 2, true, false},
        {"data offset plus length wrapping", 52, 4, 0x80000000, 2, true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> r = good_record();
        uint32_t value = row.value;
        if (strcmp(row.what, "string offset on the last byte") == 0) {
            value = uint32_t(r.size()) - 1;
            r.back() = 'q'; // a string without its NUL is not taken
        }
        if (row.size == 2)
            ozkbytes::st16(&r[row.off], uint16_t(value));
        else
            ozkbytes::st32(&r[row.off], value);
        // The record sits alone in its own allocation, so that a read past it is caught.
        std::vector<uint8_t> exact(r);
        EventRecord rec;
        logfmt_parse(exact.data(), uint32_t(exact.size()), &rec);
        EXPECT_EQ(rec.strings.size(),
                  strcmp(row.what, "string offset on the last byte") == 0 ? 0u : row.strings);
        EXPECT_EQ(rec.sid != nullptr, row.sid);
        EXPECT_EQ(rec.data != nullptr, row.data);
    }

    // Texts without terminators run to the record's end.
    std::vector<uint8_t> r = good_record();
    for (size_t i = 56; i < r.size(); i++)
        if (r[i] == 0)
            r[i] = 'n';
    EventRecord rec;
    logfmt_parse(r.data(), uint32_t(r.size()), &rec);
    EXPECT_EQ(rec.source.size(), r.size() - 56);
    EXPECT_EQ(rec.computer, "");
    EXPECT_TRUE(rec.strings.empty());

    // More than 40 strings: the first 40.
    std::vector<uint8_t> many(56 + 4 + 100, 0);
    ozkbytes::st32(&many[0], uint32_t(many.size()));
    ozkbytes::st16(&many[26], 50);
    ozkbytes::st32(&many[36], 60);
    for (size_t i = 60; i < 160; i += 2)
        many[i] = 's';
    logfmt_parse(many.data(), uint32_t(many.size()), &rec);
    EXPECT_EQ(rec.strings.size(), 40u);
}

class LogFmtExpand : public ::testing::Test {
protected:
    void SetUp() override {
        tooltest::install_root(LOGFMT_MSG_DLL_DIR, {"msobjs.dll", "kernel32.dll"}, {}, "");
    }
};

TEST_F(LogFmtExpand, ParametersAndEscapes) {
    struct Row {
        const char *in, *out;
    } rows[] = {
        {"%%1537", "DELETE"},
        {"a %%1538 b", "a READ_CONTROL b"},
        {"%%0x602 and %%0X601", "READ_CONTROL and DELETE"},
        {"%%0x06021", "READ_CONTROL1"}, // four hexadecimal digits at most
        {"%%2", "The file cannot be found."},
        {"%%77777", "(Error# 77777)"},
        {"%%99999999999", "(Error# 9999999999)9"}, // ten digits at most
        {"x%ny%tz", "x\ny\tz"},
        {"100%% sure", "100% sure"},
        {"%q%", "q%"},
        {"%%", "%"},
        {"%%0x", "(Error# 0)x"}, // no hexadecimal digit: the decimal 0
        {"%%0xg", "(Error# 0)xg"},
        {"line\r\nnext\r", "linenext"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(logfmt_expand(row.in), row.out);
    }
    // Never past the description's buffer.
    std::string big;
    for (int i = 0; i < 400; i++)
        big += "%%1538";
    EXPECT_EQ(logfmt_expand(big).size(), size_t(LOGFMT_DESC_SIZE - 1));
}

} // namespace
