/*
 * Builds browse and OZK announcements in memory and compares them byte by byte with hand-computed
 * offsets, then checks what the status and announcement writers leave in real mailslots. The
 * builder tests are table-driven and need no setup. The Writers fixture makes a mailslot, lets the
 * code under test write to it, and reads it back without waiting, so an empty result stands for
 * nothing sent. Its handles are collected as slots are made and deleted after each test.
 */
#include "core/annc.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/mailslot.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Widening every byte before its shift keeps a top byte of 0x80 or more out of the sign bit of an
// int.
uint32_t get32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

TEST(BrowseAnnounce, WireForm) {
    // len is 32 fixed bytes plus the comment and its NUL: "hello" gives 32 + 5 + 1 = 38. Comments
    // stop at 48 characters, so the rows with 48 and 50 both give 81. The domain announcement
    // carries 0 where the others carry the version word.
    struct Row {
        int opcode;
        std::string comment;
        int len;
        uint32_t version;
        std::string sent_comment;
    } rows[] = {
        {BROWSE_HOSTANNOUNCE, "hello", 38, 0xAA55010F, "hello"},
        {BROWSE_MASTERANNOUNCE, "", 33, 0xAA55010F, ""},
        {BROWSE_DOMAINANNOUNCE, "dom", 36, 0, "dom"},
        {BROWSE_HOSTANNOUNCE, std::string(48, 'c'), 81, 0xAA55010F, std::string(48, 'c')},
        {BROWSE_HOSTANNOUNCE, std::string(50, 'c'), 81, 0xAA55010F, std::string(48, 'c')},
    };
    for (const Row &r : rows) {
        unsigned char out[BROWSE_ANNOUNCE_MAX + 8];
        // The non-zero fill makes a missing terminator or a write past the record show up.
        memset(out, 0xEE, sizeof out);
        int n = BrowseAnnounce_build("SERVERNAMEISLONG", r.comment.c_str(), r.opcode, 180000,
                                     0x9803, 4, 2, out);
        EXPECT_EQ(r.len, n) << r.comment.size();
        EXPECT_EQ(r.opcode, out[0]);
        EXPECT_EQ(0, out[1]);
        EXPECT_EQ(180000u, get32(out + 2));
        EXPECT_EQ("SERVERNAMEISLON", std::string((const char *)out + 6)); // 15 characters
        EXPECT_EQ(4, out[22]);
        EXPECT_EQ(2, out[23]);
        EXPECT_EQ(0x9803u, get32(out + 24));
        EXPECT_EQ(r.version, get32(out + 28)) << r.opcode;
        EXPECT_EQ(r.sent_comment, std::string((const char *)out + 32));
        EXPECT_EQ(0xEE, out[BROWSE_ANNOUNCE_MAX]); // nothing written past the record
    }
}

TEST(OZKannounce, TextLengths) {
    // The text starts at offset 10: name, NUL, comment, NUL. Name, its NUL and the comment share
    // 64 characters, so a 10-character name leaves 53 for the comment, and the longest record is
    // 10 + 64 + 1 = 75.
    struct Row {
        std::string name, comment;
        int len;
        std::string text_comment;
    } rows[] = {
        {"TENCHARSXY", std::string(60, 'c'), 75, std::string(53, 'c')},
        {"TENCHARSXY", "short", 10 + 11 + 6, "short"},
        {"TENCHARSXY", std::string(53, 'c'), 75, std::string(53, 'c')}, // 11 + 53 = 64
        {"TENCHARSXY", std::string(52, 'c'), 10 + 11 + 53, std::string(52, 'c')},
        {"TENCHARSXY", "", 10 + 12, ""},
    };
    for (const Row &r : rows) {
        unsigned char out[80];
        memset(out, 0, sizeof out);
        int n = OZKannounce_build(r.name.c_str(), r.comment.c_str(), 180, 0x1803, 4, 2, out);
        EXPECT_EQ(r.len, n) << r.comment.size();
        EXPECT_EQ(1, out[0]);
        EXPECT_EQ(0x1803u, get32(out + 2));
        EXPECT_EQ(4, out[6]);
        EXPECT_EQ(2, out[7]);
        EXPECT_EQ(180, out[8] | out[9] << 8);
        EXPECT_EQ(r.name, std::string((const char *)out + 10));
        EXPECT_EQ(r.text_comment,
                  std::string((const char *)out + 10 + r.name.size() + 1, 0, 64 - r.name.size() - 1)
                      .c_str());
    }
}

class Writers : public ::testing::Test {
protected:
    std::vector<int> handles;
    int slot(const char *name) {
        int h = -1;
        EXPECT_EQ(0, DosMakeMailslot(name, 256, 2048, &h)) << name;
        handles.push_back(h);
        return h;
    }
    // NetServiceStatusWritesExactlyTheRecord expects 2184 while the service mailslot does not
    // exist, so slots must not outlive their test.
    void TearDown() override {
        for (int h : handles)
            DosDeleteMailslot(h);
    }
    static Bytes next(int h) {
        char b[512];
        uint16_t got = 0, size = 0, prio = 0;
        if (DosReadMailslot(h, b, &got, &size, &prio, 0) != 0)
            return {};
        return Bytes(b, b + got);
    }
};

TEST_F(Writers, NetServiceStatusWritesExactlyTheRecord) {
    unsigned char rec[100];
    svcstatus_build(rec, "ALERTERISTOOLONGNAME", 51, 3057, 0x123456, "started");
    // Marks the 8 bytes behind the 92-byte record; a write of the full 100 would carry them along.
    memset(rec + 92, 'x', 8);
    EXPECT_EQ(2184, NetServiceStatus(rec, 92)); // no service mailslot
    int h = slot(SERVICE_MAILSLOT);
    EXPECT_EQ(2123, NetServiceStatus(rec, 91));
    EXPECT_TRUE(next(h).empty());
    EXPECT_EQ(0, NetServiceStatus(rec, 100));
    Bytes got = next(h);
    ASSERT_EQ(92u, got.size());
    EXPECT_EQ("ALERTERISTOOLON", std::string((const char *)got.data()));
    EXPECT_EQ(51, got[16] | got[17] << 8);
    EXPECT_EQ(3057u, get32(got.data() + 20));
    // The process id is split: the low half 0x3456 stays at offset 24 and the high half 0x12 goes
    // behind the text, at 90.
    EXPECT_EQ(0x3456, got[24] | got[25] << 8);
    EXPECT_EQ(0x12, got[90] | got[91] << 8);
    EXPECT_EQ("started", std::string((const char *)got.data() + 26));
}

TEST_F(Writers, HostAnnouncementGoesToTheConfiguredMailslot) {
    ASSERT_EQ(0, Ini_kadd(INI_ANNCMAILSLOT, "\\MAILSLOT\\ANNC"));
    int h = slot("\\MAILSLOT\\ANNC");
    OZKannounce("SRV", "comment", 1, 180, 0x1803, 4, 2);
    EXPECT_TRUE(next(h).empty()); // hidden
    OZKannounce("SRV", "comment", 0, 180, 0x1803, 4, 2);
    Bytes got = next(h);
    // 10 fixed bytes, "SRV" with its NUL and "comment" with its NUL make 22.
    EXPECT_EQ(10u + 4 + 8, got.size());
}

} // namespace
