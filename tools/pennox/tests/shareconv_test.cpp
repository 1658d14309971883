// The text forms of share fields (letters, byte sequences, the quoted entry line) and the share
// file image: field offsets, both record sizes, free slots and damaged files.
#include "shareconv.h"
#include "svc/sharefile.h"

#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// Sequences as typed and as shown, and the texts refused.
TEST(ShareConv, Sequences) {
    struct Case {
        const char *text;
        std::vector<unsigned char> bytes;
        const char *shown;
    } cases[] = {
        {"", {}, ""},
        {"1b,45 0", {0x1B, 0x45, 0x00}, "1B 45 00"},
        {" a;B:c\tD ", {0x0A, 0x0B, 0x0C, 0x0D}, "0A 0B 0C 0D"},
        {"ff,,,00", {0xFF, 0x00}, "FF 00"},
    };
    for (const Case &c : cases) {
        unsigned char b[SHARE_SEQ_MAX];
        size_t n = 99;
        ASSERT_TRUE(share_seq_parse(c.text, b, &n)) << c.text;
        EXPECT_EQ(std::vector<unsigned char>(b, b + n), c.bytes) << c.text;
        EXPECT_EQ(share_seq_text(b, uint32_t(n)), c.shown) << c.text;
    }
    std::string full, over;
    for (int i = 0; i < 300; i++)
        full += "7 ";
    over = full + "8";
    for (const std::string &bad :
         {std::string("123"), std::string("1g"), std::string("0x1"), std::string("-1"), over}) {
        unsigned char b[SHARE_SEQ_MAX];
        size_t n = 0;
        EXPECT_FALSE(share_seq_parse(bad.c_str(), b, &n)) << bad;
    }
    unsigned char b[SHARE_SEQ_MAX];
    size_t n = 0;
    EXPECT_TRUE(share_seq_parse(full.c_str(), b, &n));
    EXPECT_EQ(n, 300u);

    // A stored count above the area shows the bytes up to the first zero.
    unsigned char stored[SHARE_SEQ_MAX] = {0x41, 0x42, 0x00, 0x43};
    EXPECT_EQ(share_seq_text(stored, 5000), "41 42");
}

// Letters in any order in, the fixed order out; "s" stands for either paused bit.
TEST(ShareConv, PermissionLetters) {
    struct Case {
        const char *in;
        uint16_t flags;
        const char *out;
    } cases[] = {
        {"", 0, ""},
        {"sgnpadxcwr", 0x457F, "rwcxdapngs"},
        {"rr", 0x0001, "r"},
        {"cw", 0x0006, "wc"},
    };
    for (const Case &c : cases) {
        uint16_t f = 0xFFFF;
        ASSERT_TRUE(share_perm_parse(c.in, &f)) << c.in;
        EXPECT_EQ(f, c.flags) << c.in;
        EXPECT_EQ(share_perm_text(f), c.out) << c.in;
    }
    EXPECT_EQ(share_perm_text(0x0800), "s");
    uint16_t f = 7;
    for (const char *bad : {"R", "rwz", "r w", "-"}) {
        EXPECT_FALSE(share_perm_parse(bad, &f)) << bad;
        EXPECT_EQ(f, 7) << bad;
    }
}

// The entry line: blanks before fields, missing trailing fields empty, a line end or CR dropped.
TEST(ShareConv, EntryLine) {
    ShareFields f;
    std::string why;
    ASSERT_TRUE(share_parse_line("  \"a b\"   \"d\" \"\"  \"x\"\r\n", true, &f, &why)) << why;
    EXPECT_EQ(f.field[SF_NAME], "a b");
    EXPECT_EQ(f.field[SF_TYPE], "d");
    EXPECT_EQ(f.field[SF_REMARK], "");
    EXPECT_EQ(f.field[SF_PERM], "x");
    for (int i = SF_MAXUSERS; i < SF_COUNT; i++)
        EXPECT_EQ(f.field[i], "") << i;

    std::string all;
    for (int i = 0; i < SF_COUNT; i++)
        all += "\"" + std::to_string(i) + "\" ";
    ASSERT_TRUE(share_parse_line(all.c_str(), true, &f, &why)) << why;
    EXPECT_EQ(f.field[SF_QREMARK], "17");
    EXPECT_FALSE(share_parse_line((all + "\"18\"").c_str(), true, &f, &why));
    EXPECT_EQ(why, "More than 18 fields.");
    EXPECT_FALSE(share_parse_line("\"a\"", false, &f, &why));
}

SHAREENTRY sample(const char *name) {
    SHAREENTRY e;
    memset(&e, 0, sizeof e);
    strcpy(e.sharename, name);
    e.type = 1;
    strcpy(e.remark, "remark");
    e.perm = 0x4106;
    e.maxusers = 0x1234;
    strcpy(e.physname, "queue");
    strcpy(e.passwd, "hashtext");
    e.passwd_encrypted = 1;
    strcpy(e.cmdstring, "cmd");
    e.preset_cnt = 2;
    e.preset_seq[0] = 0x1B;
    e.preset_seq[1] = 0x45;
    e.post_cnt = 1;
    e.post_seq[0] = 0x0C;
    e.priority = 20;
    e.starttime = 60;
    e.stoptime = 1439;
    strcpy(e.separator, "sep");
    strcpy(e.parameters, "COPIES=1");
    strcpy(e.queue_remark, "qr");
    strcpy(e.driver_name, "drv");
    strcpy(e.driver_data, "dd");
    return e;
}

uint32_t le(const unsigned char *p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

// The image puts every field at its offset, little-endian.
TEST(ShareFile, RecordImage) {
    SHAREENTRY e = sample("PRN");
    unsigned char r[SHAREFILE_V2_RECORD];
    sharefile_pack(&e, r);
    EXPECT_STREQ((char *)r, "PRN");
    EXPECT_EQ(le(r + 14, 2), 1u);
    EXPECT_STREQ((char *)r + 16, "remark");
    EXPECT_EQ(le(r + 66, 2), 0x4106u);
    EXPECT_EQ(le(r + 68, 2), 0x1234u);
    EXPECT_STREQ((char *)r + 70, "queue");
    EXPECT_STREQ((char *)r + 199, "hashtext");
    EXPECT_EQ(r[214], 1);
    EXPECT_STREQ((char *)r + 215, "cmd");
    EXPECT_EQ(le(r + 472, 4), 2u);
    EXPECT_EQ(r[476], 0x1B);
    EXPECT_EQ(le(r + 780, 4), 1u);
    EXPECT_EQ(r[784], 0x0C);
    EXPECT_EQ(r[1085], 20);
    EXPECT_EQ(le(r + 1086, 2), 60u);
    EXPECT_EQ(le(r + 1088, 2), 1439u);
    EXPECT_STREQ((char *)r + 1090, "sep");
    EXPECT_STREQ((char *)r + 1219, "COPIES=1");
    EXPECT_STREQ((char *)r + 1348, "qr");
    EXPECT_STREQ((char *)r + 1397, "drv");
    EXPECT_STREQ((char *)r + 1446, "dd");

    // Fields without their NUL and counts past the area are bounded on the way in.
    memset(r + 16, 'x', 50);
    memset(r + 70, 'y', 129);
    r[472] = 0xFF;
    r[473] = 0xFF;
    SHAREENTRY back;
    sharefile_unpack(r, SHAREFILE_V2_RECORD, &back);
    EXPECT_EQ(strlen(back.remark), 48u);
    EXPECT_EQ(strlen(back.physname), 128u);
    EXPECT_EQ(back.preset_cnt, 2u); // the bytes up to the first zero
}

// Both versions written and read back; free slots are skipped; damaged files fail.
TEST(ShareFile, ReadAndWrite) {
    std::vector<SHAREENTRY> in = {sample("ONE"), sample("TWO")};
    for (int version : {1, 2}) {
        std::string path = ozktest::root_path("sharefile." + std::to_string(version));
        ASSERT_EQ(sharefile_write(path.c_str(), version, in.data(), in.size()), 0);
        size_t size = version == 1 ? SHAREFILE_V1_RECORD : SHAREFILE_V2_RECORD;
        std::string data = ozktest::read_file(path);
        ASSERT_EQ(data.size(), 3 * size);
        // A free slot between the two records.
        data.insert(2 * size, std::string(size, '\0'));
        ASSERT_TRUE(ozktest::write_file(path, data));
        std::vector<SHAREENTRY> out;
        ASSERT_EQ(sharefile_read(path.c_str(),
                                 [&](const SHAREENTRY &e) {
                                     out.push_back(e);
                                     return true;
                                 }),
                  0);
        ASSERT_EQ(out.size(), 2u) << version;
        EXPECT_STREQ(out[0].sharename, "ONE");
        EXPECT_STREQ(out[1].sharename, "TWO");
        EXPECT_STREQ(out[1].queue_remark, "qr");
        EXPECT_EQ(out[1].perm, 0x4106);
        EXPECT_STREQ(out[1].driver_name, version == 1 ? "" : "drv");

        // A file that ends inside a record.
        ASSERT_TRUE(ozktest::write_file(path, data.substr(0, data.size() - 1)));
        EXPECT_EQ(sharefile_read(path.c_str(), [](const SHAREENTRY &) { return true; }), -1);
    }
    std::string bad = ozktest::root_path("sharefile.bad");
    ASSERT_TRUE(ozktest::write_file(bad, std::string(1500, '\0')));
    EXPECT_EQ(sharefile_read(bad.c_str(), [](const SHAREENTRY &) { return true; }), -1);
    EXPECT_EQ(
        sharefile_read(ozktest::root_path("none").c_str(), [](const SHAREENTRY &) { return true; }),
        -1);
    EXPECT_EQ(sharefile_path(), ozktest::root() + "/sharefile");
}

} // namespace
