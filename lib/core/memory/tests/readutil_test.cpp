// Readers of length-framed record files: whole records forwards and backwards, records that do
// not fit, corrupt length words and failed seeks.
#include "core/util.h"
#include "testsupport/support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string word(unsigned v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)};
}

// One record of total length len (at least 4): length word, filler, trailing length word.
std::string record(unsigned len, char fill) {
    return word(len) + std::string(len - 4, fill) + word(len);
}

struct RecordFile : testing::Test {
    std::string path = ozktest::root_path("records");
    int fd = -1;
    void make(const std::string &data) {
        ASSERT_TRUE(ozktest::write_file(path, data));
        fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        if (fd >= 0)
            close(fd);
    }
};

TEST_F(RecordFile, ReadsRecordsForwardAndBackward) {
    std::string r1 = record(10, 'a'), r2 = record(20, 'b'), r3 = record(6, 'c');
    std::string all = r1 + r2 + r3;
    make(all);
    std::vector<char> buf(100);
    uint16_t used = 0;
    unsigned count = 0;
    EXPECT_EQ(read_records(fd, 0, buf.data(), 100, &used, 0, 0, &count, long(all.size())), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(used, 36);
    EXPECT_EQ(std::string(buf.data(), used), all);

    used = 0;
    count = 0;
    EXPECT_EQ(read_records(fd, 0, buf.data(), 100, &used, 0, 1, &count, long(all.size())), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::string(buf.data(), used), r3 + r2 + r1);

    // The total bounds the records read; a buffer with room for two records stops after two.
    used = 0;
    count = 0;
    EXPECT_EQ(read_records(fd, 0, buf.data(), 100, &used, 0, 0, &count, 30), 0);
    EXPECT_EQ(count, 2u);
    used = 0;
    count = 0;
    EXPECT_EQ(read_records(fd, 0, buf.data(), 33, &used, 0, 0, &count, long(all.size())), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(used, 30);
    // Used bytes already in the buffer are kept and added to.
    EXPECT_EQ(read_records(fd, 30, buf.data(), 100, &used, 0, 0, &count, 6), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(used, 36);
    EXPECT_EQ(std::string(buf.data(), used), all);
}

TEST_F(RecordFile, TooSmallBufferLeavesCountAndUsedUnchanged) {
    make(record(10, 'a'));
    std::vector<char> buf(64, 'z');
    uint16_t used = 5;
    unsigned count = 7;
    EXPECT_EQ(read_records(fd, 0, buf.data(), 14, &used, 0, 0, &count, 10), 0);
    EXPECT_EQ(used, 5);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(read_records(fd, 0, buf.data(), 14, &used, 0, 1, &count, 10), 0);
    EXPECT_EQ(used, 5);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(read_records(fd, 0, buf.data(), 100, &used, 0, 0, &count, 0), 0);
    EXPECT_EQ(count, 7u);
    // Nothing past the room is written.
    EXPECT_EQ(buf[14], 'z');
}

TEST_F(RecordFile, LengthWordEdgeCases) {
    std::vector<char> buf(65536, 0);
    unsigned len = 99;
    int end = 0;
    struct {
        std::string data;
        unsigned room;
        int status;
        unsigned length;
        int end;
    } cases[] = {
        {word(0) + "xxxx", 100, 0, 0, 0},          // length 0 never fits
        {word(1) + "xxxx", 100, 0, 0, 0},          // nor length 1
        {word(65535) + "xxxx", 100, 0, 0, 0},      // larger than the room
        {word(65535) + "xxxx", 65535, 2379, 0, 1}, // fits, but the file ends first
        {word(100) + std::string(20, 'x'), 200, 2379, 0, 1},
        {std::string("x"), 100, 0, 0, 1}, // short length word: end of file
        {record(8, 'q'), 2, 0, 0, 0},     // no room at all
        {record(8, 'q'), 8, 0, 8, 0},     // exactly fits
        {record(8, 'q'), 7, 0, 0, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        if (fd >= 0)
            close(fd);
        make(cases[i].data);
        len = 99;
        end = 0;
        EXPECT_EQ(nextrec_chron(fd, 0, buf.data(), cases[i].room, &len, &end), cases[i].status)
            << "case " << i;
        EXPECT_EQ(len, cases[i].length) << "case " << i;
        EXPECT_EQ(end, cases[i].end) << "case " << i;
    }
}

TEST_F(RecordFile, BackwardReadersAndFailures) {
    std::string r1 = record(10, 'a'), r2 = record(12, 'b');
    make(r1 + r2);
    std::vector<char> buf(100);
    unsigned len = 0;
    int end = 0;
    EXPECT_EQ(nextrec_rchron(fd, 0, buf.data(), 100, &len, &end), 0);
    EXPECT_EQ(std::string(buf.data(), len), r2);
    EXPECT_EQ(nextrec_rchron(fd, 12, buf.data(), 100, &len, &end), 0);
    EXPECT_EQ(std::string(buf.data(), len), r1);
    EXPECT_EQ(nextrec_rchron_back(fd, 10, buf.data(), 100, &len, &end), 0);
    EXPECT_EQ(std::string(buf.data(), len), r1);
    // A record reaching before the start of the file cannot be sought: the word at 0 says 10
    // bytes, ending 2 bytes in.
    EXPECT_EQ(nextrec_rchron(fd, 20, buf.data(), 100, &len, &end), 2440);
    EXPECT_EQ(nextrec_rchron(fd, 30, buf.data(), 100, &len, &end), 2440);
    // Past the end of the file the trailing length word is short.
    EXPECT_EQ(nextrec_rchron_back(fd, 40, buf.data(), 100, &len, &end), 65);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(nextrec_chron(p[0], 0, buf.data(), 100, &len, &end), 2440);
    EXPECT_EQ(nextrec_rchron(p[0], 0, buf.data(), 100, &len, &end), 2440);
    uint16_t used = 0;
    unsigned count = 0;
    EXPECT_EQ(read_records(p[0], 0, buf.data(), 100, &used, 0, 0, &count, 10), 2440);
    close(p[0]);
    close(p[1]);
}

} // namespace
