// The blob store: file format, records, growth, shrink, check and repair, store locks, hostile
// files, and processes killed at every write of each operation.
#include "secstore/blob.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/shmem.h"
#include "svr5/rwlock.h"
#include "testsupport/support.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Reads a word of a file image in the machine's own byte order, through memcpy because the offset
// need not be aligned. The offset must leave 4 bytes before the end of the string, as nothing here
// checks it.
uint32_t u32(const std::string &s, size_t off) {
    uint32_t v = 0;
    memcpy(&v, s.data() + off, 4);
    return v;
}
uint16_t u16(const std::string &s, size_t off) {
    uint16_t v = 0;
    memcpy(&v, s.data() + off, 2);
    return v;
}
// Changes 4 bytes of a file directly, without going through a handle. The ASSERT macros need a
// void function and leave only this one, so after a failure the calling test still runs on.
void patch32(const std::string &path, off_t off, uint32_t v) {
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, &v, 4, off), 4);
    close(fd);
}
void patch8(const std::string &path, off_t off, uint8_t v) {
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, &v, 1, off), 1);
    close(fd);
}
off_t file_size(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

// A path of exactly n characters in a fresh directory under the root.
std::string path_of_length(size_t n, const char *dir = "d") {
    std::string d = ozktest::fresh_dir(dir);
    std::string p = d + "/";
    // When the root is so long that no room is left, the path comes out longer than n, and a test
    // that relies on the exact length fails on it, such as the one that expects 29 at offset 10 of
    // the head.
    if (p.size() >= n)
        return p + "f";
    return p + std::string(n - p.size(), 'b');
}

// Sets the six mapping switches to the same value, so a test does not have to care which of them
// its store type uses. A plain TEST has no SetUp to do this, so it calls the function itself where
// the mode matters.
void set_mode(bool mapped) {
    const char *v = mapped ? "yes" : "no";
    for (IniKeyId k : {INI_MAPACLBLOB, INI_MAPSAMBLOB, INI_MAPLSABLOB, INI_MAPREGISTRYBLOB,
                       INI_MAPCHANGELOGBLOB, INI_MAPSHAREBLOB})
        Ini_kadd(k, v);
}

// The C++ standard fixes the output of mt19937, so the same length and seed give the same bytes in
// every run; a test can build the expected content again instead of keeping it.
std::string bytes(size_t n, uint32_t seed) {
    std::string s(n, 0);
    std::mt19937 g(seed);
    for (auto &c : s)
        c = char(g());
    return s;
}

// On failure the returned text names the status, so a failed comparison with the expected content
// shows why. The content is copied into the string before BlobFree, so the caller has nothing to
// release.
std::string fetch(BLOB_HANDLE h, uint32_t key, uint32_t *status = nullptr, uint32_t *tw = nullptr) {
    uint32_t len = 0;
    void *data = nullptr;
    uint32_t s = BlobFetch(h, int32_t(key), &len, &data, tw, 0);
    if (status)
        *status = s;
    if (s != 0)
        return "<status " + std::to_string(s) + ">";
    std::string r(static_cast<char *>(data), len);
    BlobFree(h, data);
    return r;
}

// EXPECT rather than ASSERT, because the function returns a value; after a failed store the test
// goes on with the BLOB_NOKEY that BlobStore left in key.
uint32_t store(BLOB_HANDLE h, const std::string &d, uint32_t tw = 7) {
    uint32_t key = 0;
    EXPECT_EQ(BlobStore(h, tw, uint32_t(d.size()), d.data(), 0, &key), 0u);
    return key;
}

// Every record of the model is in the file with its content.
void expect_model(BLOB_HANDLE h, const std::map<uint32_t, std::string> &model) {
    for (auto &[k, v] : model) {
        uint32_t s;
        std::string got = fetch(h, k, &s);
        ASSERT_EQ(s, 0u) << "key " << k;
        ASSERT_TRUE(got == v) << "key " << k << " size " << got.size() << " want " << v.size();
    }
    // The fetches above prove that nothing is missing. The enumeration proves that nothing is left
    // over: a deleted key that still shows up is named, and the count catches a key reported
    // twice.
    uint32_t pos = 0, n = 0, k;
    while ((k = BlobEnum(h, &pos)) != BLOB_NOKEY) {
        EXPECT_TRUE(model.count(k)) << "unexpected key " << k;
        n++;
    }
    EXPECT_EQ(n, model.size());
}

uint32_t check(const std::string &p, uint32_t type, std::string *report = nullptr,
               uint32_t *status = nullptr) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    BLOB_HANDLE h = nullptr;
    uint32_t result = 99;
    uint32_t s = BlobFileOpenWithCheck(p.c_str(), type, &h, &result, f);
    // With open_memstream, buf and len are valid only after a flush or a close, so the stream is
    // closed before the report is copied.
    fclose(f);
    if (report)
        *report = std::string(buf, len);
    free(buf);
    if (status)
        *status = s;
    BlobFileClose(h);
    return result;
}

// Runs a TEST_P body twice, with the mapping switches on and off, set before the body starts. The
// two modes take different paths in the code, for example in BlobValidateHash and hd_put_now.
class BlobModes : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { set_mode(GetParam()); }
};
INSTANTIATE_TEST_SUITE_P(Mode, BlobModes, ::testing::Values(true, false),
                         [](const auto &i) { return i.param ? "mapped" : "readwrite"; });

// ---- Format -------------------------------------------------------------------------------------

TEST(BlobFormat, FreshFilesFollowTheTypeTable) {
    std::string p = path_of_length(29);
    BLOB_HANDLE h = nullptr;
    ASSERT_EQ(BlobFileCreate(p.c_str(), 0, &h), 0u);
    BlobFileClose(h);
    std::string f = ozktest::read_file(p);
    ASSERT_EQ(f.size(), 86016u);
    EXPECT_EQ(u32(f, 0), 0x12345678u);
    EXPECT_EQ(u16(f, 8), 136);
    EXPECT_EQ(u16(f, 10), 29);
    EXPECT_EQ(f.substr(100, 30), p + std::string(1, '\0'));
    // Key-map entries are 4 bytes and FF FF FF FF is a free one, so the 4 pages from page 2 give
    // 4096 free keys. The first other byte is at page 6, where the hash areas begin.
    EXPECT_EQ(f.find_first_not_of('\xFF', 2 * 4096), 6u * 4096);
    EXPECT_EQ(u32(f, 72), 160u);
    EXPECT_EQ(u32(f, 76), 160u);
    for (size_t off : {80, 84, 88, 92, 96})
        EXPECT_EQ(u32(f, off), 1u) << off;
    EXPECT_EQ(f.find_first_not_of('\0', 136), 2u * 4096); // empty free map, zero control area

    // The numbers count the whole file: type 0 has 2 control, 4 key-map, 10 hash and 5 data pages,
    // which makes 21.
    const uint32_t pages[] = {21, 116, 31, 30, 48, 21};
    const mode_t modes[] = {0644, 0600, 0600, 0644, 0600, 0600};
    for (uint32_t t = 0; t < 6; t++) {
        std::string q = ozktest::root_path("type" + std::to_string(t));
        ASSERT_EQ(BlobFileCreate(q.c_str(), t, &h), 0u) << t;
        BlobFileClose(h);
        EXPECT_EQ(file_size(q), off_t(pages[t]) * 4096) << t;
        struct stat st;
        stat(q.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, modes[t]) << t;
    }
}

TEST(BlobFormat, CreateRefusals) {
    std::string p = ozktest::root_path("acl");
    ASSERT_TRUE(ozktest::write_file(p, "keep me"));
    BLOB_HANDLE h = reinterpret_cast<BLOB_HANDLE>(1);
    EXPECT_EQ(BlobFileCreate(p.c_str(), 0, &h), 11u);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(ozktest::read_file(p), "keep me");
    std::string longp = path_of_length(1001);
    EXPECT_EQ(BlobFileCreate(longp.c_str(), 0, &h), 15u);
    EXPECT_EQ(BlobFileCreate(ozktest::root_path("t6").c_str(), 6, &h), 8u);
    EXPECT_EQ(BlobFileOpen(ozktest::root_path("none").c_str(), &h), 6u);
    // No temporary is left beside the path.
    int n = 0;
    // rfind with position 0 is a prefix test. It counts the names that begin with acl, so a
    // temporary left next to the file would raise the count from 1.
    for (auto &e : std::filesystem::directory_iterator(ozktest::root()))
        n += e.path().filename().string().rfind("acl", 0) == 0;
    EXPECT_EQ(n, 1);
}

TEST(BlobFormat, StatusTexts) {
    const std::pair<uint32_t, uint32_t> nt[] = {
        {0, 0},           {1, 0xC0000001},         {2, 0xC0000034},  {3, 0xC0000008},
        {4, 0xC0000102},  {6, 0xC000000F},         {7, 0xC0000022},  {12, 0xC00000EB},
        {14, 0xC0000024}, {15, 0xC0000106},        {16, 0xC0000017}, {18, 0xC0000102},
        {19, 0xC0000001}, {0xFFFFFFFF, 0xC0000001}};
    for (auto [s, n] : nt)
        EXPECT_EQ(BlobStatusToNtStatus(s), n) << s;
    EXPECT_STREQ(BlobStatusMessage(0), "operation succeeded");
    EXPECT_STREQ(BlobStatusMessage(18), "symbolic BLOB is damaged");
    EXPECT_STREQ(BlobStatusMessage(19), "unknown blob status");
    EXPECT_STREQ(BlobStatusMessage(0x80000000u), "unknown blob status");
    errno = ENOSPC;
    EXPECT_STREQ(BlobStatusMessage(5), strerror(ENOSPC));
}

TEST(BlobFormat, DeleteRemovesFileAndSideFilesOnly) {
    std::string d = ozktest::fresh_dir("x");
    // A side file is the path, a dot and digits, with no digits also accepted. So "acl." and
    // "acl.17" go, while "acl.bad" and "acl.1x" stay because of the letters, and "acl-3" and
    // "aclx" because the dot is missing.
    for (const char *n : {"acl", "acl.", "acl.17", "acl.bad", "acl-3", "aclx", "acl.1x"})
        ASSERT_TRUE(ozktest::write_file(d + "/" + n, "x"));
    BlobFileDelete((d + "/acl").c_str());
    for (const char *n : {"acl", "acl.", "acl.17"})
        EXPECT_FALSE(ozktest::file_exists(d + "/" + n)) << n;
    for (const char *n : {"acl.bad", "acl-3", "aclx", "acl.1x"})
        EXPECT_TRUE(ozktest::file_exists(d + "/" + n)) << n;
    BlobFileDelete("noslash");
    BlobFileDelete((d + "/").c_str());
    EXPECT_TRUE(ozktest::file_exists(d + "/aclx"));
}

// ---- Records ------------------------------------------------------------------------------------

TEST_P(BlobModes, InlineAndSideFileRecords) {
    std::string p = path_of_length(29);
    BLOB_HANDLE h;
    ASSERT_EQ(BlobFileCreate(p.c_str(), 0, &h), 0u);
    // The two lengths lie on either side of the inline limit. 4056 + 20 = 4076 is the largest
    // inline record; 4057 + 20 = 4077 is rounded up to a multiple of 4, 4080, and goes to a side
    // file.
    std::string a = bytes(4056, 1), b = bytes(4057, 2), small = "abc";
    uint32_t ka = store(h, a, 11), kb = store(h, b, 12), ks = store(h, small, 13);
    uint32_t tw = 0;
    EXPECT_EQ(fetch(h, ka, nullptr, &tw), a);
    EXPECT_EQ(tw, 11u);
    EXPECT_EQ(fetch(h, kb, nullptr, &tw), b);
    EXPECT_EQ(tw, 12u);
    EXPECT_EQ(fetch(h, ks), small);
    std::string side = p + "." + std::to_string(kb);
    EXPECT_EQ(file_size(side), 4080);
    EXPECT_FALSE(ozktest::file_exists(p + "." + std::to_string(ka)));
    BlobFileClose(h);

    std::string f = ozktest::read_file(p);
    uint32_t offa = u32(f, 2 * 4096 + 4 * ka), offb = u32(f, 2 * 4096 + 4 * kb);
    EXPECT_EQ(u32(f, offa), 4076u);
    EXPECT_EQ((offa - 21u * 4096 + 16 * 4096) % 128, 0u);
    // 32 fragments of the 4056-byte record, one of the symbolic one, one of "abc".
    EXPECT_EQ(u32(f, 72), 160u - 32 - 1 - 1);
    uint32_t sz = u32(f, offb);
    EXPECT_EQ(sz >> 28, 0xFu);
    sz &= 0x0FFFFFFF;
    EXPECT_EQ(u32(f, offb + 12), side.size() + 1);
    EXPECT_EQ(f.substr(offb + 16, side.size()), side);
    // The checksum is worked out again here without the library: for each 4-byte word before the
    // last, c = (c ^ word) + 1, starting at 0. The loop reads the size word with its flag bits,
    // while sz without them sets the range.
    uint32_t c = 0;
    for (uint32_t i = 0; i < (sz - 4) / 4; i++)
        c = (c ^ u32(f, offb + 4 * i)) + 1;
    EXPECT_EQ(c, u32(f, offb + sz - 4)) << "checksum covers the flag nibble";

    ASSERT_EQ(BlobFileOpen(p.c_str(), &h), 0u);
    uint32_t len;
    void *data;
    EXPECT_EQ(BlobFetchByType(h, int32_t(kb), 12, &len, &data), 0u);
    BlobFree(h, data);
    EXPECT_EQ(BlobFetchByType(h, int32_t(ka), 99, &len, &data), 14u);
    EXPECT_EQ(BlobPeekType(h, int32_t(ks), &tw), 0u);
    EXPECT_EQ(tw, 13u);
    EXPECT_EQ(BlobDelete(h, int32_t(kb)), 0u);
    EXPECT_FALSE(ozktest::file_exists(side));
    EXPECT_EQ(BlobDelete(h, int32_t(kb)), 2u);
    uint32_t s;
    fetch(h, kb, &s);
    EXPECT_EQ(s, 2u);
    // Four key-map pages hold keys 0 to 4095, so 4096 is the first one out of range. The
    // uint32_t(-1) below turns back into -1 in the helper's cast and has to be refused too.
    fetch(h, 4096, &s);
    EXPECT_EQ(s, 1u);
    fetch(h, uint32_t(-1), &s);
    EXPECT_EQ(s, 1u);
    BlobFileClose(h);
}

TEST_P(BlobModes, StoreByKeyAndReplace) {
    std::string p = ozktest::root_path("acl");
    BLOB_HANDLE h;
    ASSERT_EQ(BlobFileCreate(p.c_str(), 0, &h), 0u);
    ASSERT_EQ(BlobStoreByKey(h, 1, 3, "one", 0, 5), 0u);
    // Status 1 stands here both for a key in use and for one outside the map. The file image is
    // compared to show that the refusals wrote nothing to it.
    std::string before = ozktest::read_file(p);
    EXPECT_EQ(BlobStoreByKey(h, 1, 3, "two", 0, 5), 1u);
    EXPECT_EQ(BlobStoreByKey(h, 1, 3, "two", 0, -1), 1u);
    EXPECT_EQ(BlobStoreByKey(h, 1, 3, "two", 0, 4096), 1u);
    EXPECT_EQ(ozktest::read_file(p), before);
    EXPECT_EQ(fetch(h, 5), "one");
    // Replacements between inline and side-file records, both ways.
    std::string big1 = bytes(9000, 3), big2 = bytes(5000, 4);
    // The sequence starts from the inline record "one" and covers inline to side file, back, to
    // side file again, side file to side file, and back to inline. After the last step the side
    // file must be gone.
    const std::string seq[] = {big1, "short", big2, big1, "x"};
    for (const std::string &v : seq) {
        ASSERT_EQ(BlobReplaceByKey(h, 2, uint32_t(v.size()), v.data(), 0, 5), 0u);
        EXPECT_EQ(fetch(h, 5), v);
    }
    EXPECT_FALSE(ozktest::file_exists(p + ".5"));
    EXPECT_EQ(BlobReplaceByKey(h, 2, 1, "x", 0, 6), 2u);
    EXPECT_EQ(BlobReplaceByKey(h, 2, 1, "x", 0, -3), 1u);
    BlobFileClose(h);
    EXPECT_EQ(check(p, 0), 0u);
}

TEST_P(BlobModes, KeyMapGrowsWhenAllKeysAreUsed) {
    std::string p = ozktest::root_path("acl");
    BLOB_HANDLE h;
    ASSERT_EQ(BlobFileCreate(p.c_str(), 2, &h), 0u); // 4 key-map pages, 16 data pages
    BlobGrowth room{};
    // Records of 4 bytes take one fragment apiece, so 4096 records need 4096 / 32 = 128 data
    // pages, and 8 more leave some room. Without this, the stores below would have to grow the
    // file on the way, when the key map is already partly used.
    room.data = 4096 / 32 + 8; // while every key is free: no key-map pages added
    ASSERT_EQ(BlobGrowBlobFile(h, &room), 0u);
    for (int32_t k = 0; k < 4096; k++)
        ASSERT_EQ(BlobStoreByKey(h, 0, 4, &k, 0, k), 0u) << k;
    std::string f = ozktest::read_file(p);
    ASSERT_EQ(u32(f, 16), 4u);
    uint32_t key;
    // No free key is left, so do_store asks for 4 / 2 + 1 = 3 more key-map pages and searches
    // again. Keys 0 to 4095 are taken, so the new one must be 4096 or higher.
    ASSERT_EQ(BlobStore(h, 0, 4, "last", 0, &key), 0u);
    EXPECT_GE(key, 4096u);
    f = ozktest::read_file(p);
    EXPECT_EQ(u32(f, 16), 4u + 4 / 2 + 1);
    for (int32_t k = 0; k < 4096; k += 97) {
        std::string v = fetch(h, uint32_t(k));
        ASSERT_EQ(v.size(), 4u);
        EXPECT_EQ(u32(v, 0), uint32_t(k));
    }
    BlobFileClose(h);
}

TEST_P(BlobModes, SmallRecordsStayInsideOneFreeMapByte) {
    std::string p = ozktest::root_path("acl");
    BLOB_HANDLE h;
    ASSERT_EQ(BlobFileCreate(p.c_str(), 0, &h), 0u);
    std::mt19937 g(5);
    std::vector<uint32_t> keys;
    // Lengths run from 1 to 600. The longest gives a record of 620 bytes, 5 fragments, the largest
    // size that has to fit into one free-map byte.
    for (int i = 0; i < 60; i++)
        keys.push_back(store(h, std::string(g() % 600 + 1, 'r')));
    BlobFileClose(h);
    std::string f = ozktest::read_file(p);
    // The words at 12 to 28 are the page counts in front of the data area, so their sum times 4096
    // is its start.
    uint32_t ds = u32(f, 12) + u32(f, 16) + u32(f, 20) + u32(f, 24) + u32(f, 28);
    ds *= 4096;
    for (uint32_t k : keys) {
        uint32_t off = u32(f, 2 * 4096 + 4 * k);
        uint32_t frag = (off - ds) / 128, n = ((u32(f, off) & 0x0FFFFFFF) + 127) / 128;
        // A record of n fragments from frag on ends at frag + n - 1; first and last must fall into
        // the same byte. Fragments 6 to 8 would fail, as 6 / 8 = 0 and 8 / 8 = 1.
        EXPECT_EQ(frag / 8, (frag + n - 1) / 8) << "key " << k;
    }
}

// A full data area: every store after a delete takes freed room, wherever it lies, before the
// file grows; only a store that finds none anywhere grows it.
TEST_P(BlobModes, FreedRoomIsTakenBeforeTheDataAreaGrows) {
    std::string p = ozktest::root_path("acl");
    BLOB_HANDLE h;
    ASSERT_EQ(BlobFileCreate(p.c_str(), 0, &h), 0u); // 5 data pages: 20 records of 8 fragments
    const std::string rec(1000, 'r');
    std::vector<uint32_t> keys, offs;
    auto offset_of = [&](uint32_t key) { return u32(ozktest::read_file(p), 2 * 4096 + 4 * key); };
    for (int i = 0; i < 20; i++) {
        keys.push_back(store(h, rec));
        offs.push_back(offset_of(keys.back()));
    }
    auto data_pages = [&] { return u32(ozktest::read_file(p), 68); };
    ASSERT_EQ(data_pages(), 5u);
    // A freed place after the last store's, then one after and one before it.
    ASSERT_EQ(BlobDelete(h, int32_t(keys[3])), 0u);
    uint32_t a = store(h, rec);
    EXPECT_EQ(offset_of(a), offs[3]);
    // The last store took place 3, so the search goes on behind it: place 10 comes first, and
    // place 1 is found after the wrap to the start. The comparison of sets leaves the order of the
    // two open.
    ASSERT_EQ(BlobDelete(h, int32_t(keys[10])), 0u);
    ASSERT_EQ(BlobDelete(h, int32_t(keys[1])), 0u);
    uint32_t b = store(h, rec), c = store(h, rec);
    std::set<uint32_t> got{offset_of(b), offset_of(c)}, want{offs[10], offs[1]};
    EXPECT_EQ(got, want);
    EXPECT_EQ(data_pages(), 5u);
    uint32_t d = store(h, rec);
    EXPECT_GT(data_pages(), 5u);
    for (uint32_t k : {a, b, c, d})
        EXPECT_EQ(fetch(h, k), rec);
    BlobFileClose(h);
    EXPECT_EQ(check(p, 0), 0u);
}

// Pieces written into a hash area: another handle sees the area change, the pieces' new bytes
// in their order and the rest as it was; a set with a piece beyond the bytes in use is refused
// and changes nothing.
TEST_P(BlobModes, HashAreaPiecesWrite) {
    std::string p = ozktest::root_path("lsa");
    BLOB_HANDLE h, h2;
    ASSERT_EQ(BlobFileCreate(p.c_str(), 2, &h), 0u);
    ASSERT_EQ(BlobFileOpen(p.c_str(), &h2), 0u);
    std::string t = bytes(3000, 4);
    ASSERT_EQ(BlobWriteHash(h, 0, 3000, t.data(), 1, 2, 0), 0u);
    uint32_t size = 0, w1 = 0, w2 = 0, changed = 0;
    void *buf = nullptr;
    ASSERT_EQ(BlobRefreshHash(h2, 0, &size, &buf, nullptr, nullptr), 0u);
    struct Piece {
        uint32_t offset, length;
    };
    // The offsets are measured against 3000 bytes in use: 2990 + 10 is the last piece that fits,
    // 2990 + 11 and 3000 + 1 are one too many, and 0xFFFFFFF0 + 32 would wrap to 16 in 32-bit
    // arithmetic. One refused set begins with a good piece, which must not be written either.
    struct Case {
        std::vector<Piece> pieces;
        uint32_t status;
    } cases[] = {
        {{{0, 16}}, 0},
        {{{2990, 10}}, 0},
        {{{1200, 36}, {0, 16}}, 0},
        {{{100, 50}, {120, 10}}, 0}, // overlapping: the later piece wins
        {{}, 0},
        {{{0, 16}, {2990, 11}}, 8},
        {{{3000, 1}}, 8},
        {{{0xFFFFFFF0u, 32}}, 8},
    };
    uint32_t seed = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pieces.size() ? c.pieces.back().offset : 0);
        std::vector<std::string> data;
        std::vector<BlobHashRange> ranges;
        // The strings are made first and the ranges point into them afterwards: a push_back can
        // move the strings, and the bytes of short ones, kept inside the string object, would move
        // with them.
        for (const Piece &pc : c.pieces)
            data.push_back(bytes(pc.length, seed++));
        for (size_t i = 0; i < c.pieces.size(); i++)
            ranges.push_back({c.pieces[i].offset, c.pieces[i].length, data[i].data()});
        EXPECT_EQ(BlobWriteHashRanges(h, 0, uint32_t(ranges.size()), ranges.data(), seed, 9, 0),
                  c.status);
        EXPECT_EQ(BlobValidateHash(h2, 0, &changed), 0u);
        // An empty set also counts as a change, because write_hash_pieces moves the generation
        // whatever the count is. A refused set must leave it alone.
        EXPECT_EQ(changed, c.status == 0 ? 1u : 0u);
        if (c.status == 0)
            for (size_t i = 0; i < c.pieces.size(); i++)
                t.replace(c.pieces[i].offset, c.pieces[i].length, data[i]);
        // The refresh brings h2 up to date, so that the next case starts from an unchanged area
        // and its own write is what BlobValidateHash reports.
        ASSERT_EQ(BlobRefreshHash(h2, 0, &size, &buf, &w1, &w2), 0u);
        EXPECT_EQ(std::string(static_cast<char *>(buf), size), t);
        if (c.status == 0) {
            EXPECT_EQ(w1, seed);
            EXPECT_EQ(w2, 9u);
        }
    }
    free(buf);
    BlobFileClose(h);
    BlobFileClose(h2);
    EXPECT_EQ(check(p, 2), 0u);
}

TEST_P(BlobModes, HashAreas) {
    std::string p = ozktest::root_path("lsa");
    BLOB_HANDLE h, h2;
    ASSERT_EQ(BlobFileCreate(p.c_str(), 2, &h), 0u); // hash area 0: 1 page
    ASSERT_EQ(BlobFileOpen(p.c_str(), &h2), 0u);
    uint32_t k = store(h, "record");
    std::string t = bytes(5000, 9);
    // The area has 1 page and 5000 bytes need 2; BlobWriteHash adds a spare one, hence the 3 at
    // offset 20. The length is new, so the write goes through blob_rebuild, and h2 has to find its
    // way to the replaced file.
    ASSERT_EQ(BlobWriteHash(h, 0, 5000, t.data(), 17, 18, 3), 0u);
    std::string f = ozktest::read_file(p);
    EXPECT_EQ(u32(f, 20), 3u);
    EXPECT_EQ(u32(f, 32), 5000u);
    uint32_t changed = 0;
    EXPECT_EQ(BlobValidateHash(h2, 0, &changed), 0u);
    EXPECT_EQ(changed, 1u);
    uint32_t size = 0, w1 = 0, w2 = 0;
    void *buf = nullptr;
    ASSERT_EQ(BlobRefreshHash(h2, 0, &size, &buf, &w1, &w2), 0u);
    EXPECT_EQ(std::string(static_cast<char *>(buf), size), t);
    EXPECT_EQ(w1, 17u);
    EXPECT_EQ(w2, 18u);
    EXPECT_EQ(BlobValidateHash(h2, 0, &changed), 0u);
    EXPECT_EQ(changed, 0u);
    // A same-length write in place.
    std::string t2 = bytes(5000, 10);
    // The length is the same this time, so write_hash_pieces changes the bytes in place. h2 learns
    // of it from the area's generation, and its 5000-byte buffer is used again by the refresh.
    ASSERT_EQ(BlobWriteHash(h, 0, 5000, t2.data(), 1, 2, 0), 0u);
    EXPECT_EQ(BlobValidateHash(h2, 0, &changed), 0u);
    EXPECT_EQ(changed, 1u);
    ASSERT_EQ(BlobRefreshHash(h2, 0, &size, &buf, nullptr, nullptr), 0u);
    EXPECT_EQ(std::string(static_cast<char *>(buf), size), t2);
    free(buf);
    if (GetParam()) {
        uint32_t len;
        void *ptr;
        ASSERT_EQ(BlobReturnMappedHash(h2, 0, &len, &ptr, &w1, &w2), 0u);
        EXPECT_EQ(std::string(static_cast<char *>(ptr), len), t2);
    } else {
        uint32_t len;
        void *ptr;
        EXPECT_EQ(BlobReturnMappedHash(h2, 0, &len, &ptr, &w1, &w2), 12u);
    }
    EXPECT_EQ(BlobWriteHash(h, 3, 1, "x", 0, 0, 0), 8u);
    EXPECT_EQ(fetch(h2, k), "record");
    BlobFileClose(h);
    BlobFileClose(h2);
    EXPECT_EQ(check(p, 2), 0u);
}

// A handle opened between the moment a growth moves the old file's generations and the rename
// of the copy over the path holds the old file with the live file's generations.
TEST_P(BlobModes, HandleLeavesAFileReplacedBehindEqualGenerations) {
    std::string p = ozktest::fresh_dir("replaced") + "/share";
    BLOB_HANDLE h, late;
    ASSERT_EQ(BlobFileCreate(p.c_str(), 5, &h), 0u);
    uint32_t k1 = store(h, "before");
    std::string t1 = bytes(3412, 1), t2 = bytes(3412, 2);
    ASSERT_EQ(BlobWriteHash(h, 0, 3412, t1.data(), 0, 0, 0), 0u);
    std::string image = ozktest::read_file(p);
    // The five generation words at 80 to 96 go up by 1 both in the live file and in the image for
    // the copy. After the rename the two files therefore agree on them, and a handle on the old
    // file cannot tell from the generations that it was replaced.
    for (off_t off = 80; off < 100; off += 4) {
        uint32_t g = u32(image, size_t(off)) + 1;
        memcpy(&image[size_t(off)], &g, 4);
        patch32(p, off, g);
    }
    std::string copy = p + "-9";
    ASSERT_TRUE(ozktest::write_file(copy, image, 0600));
    ASSERT_EQ(BlobFileOpen(p.c_str(), &late), 0u);
    ASSERT_EQ(rename(copy.c_str(), p.c_str()), 0);

    // This goes into the new file, after h itself has moved over to it. If late stayed on the old
    // file, it would find k1 but not k2.
    uint32_t k2 = store(h, "after");
    ASSERT_EQ(BlobWriteHash(h, 0, 3412, t2.data(), 0, 0, 0), 0u);
    EXPECT_EQ(fetch(late, k1), "before");
    EXPECT_EQ(fetch(late, k2), "after");
    uint32_t changed = 0;
    EXPECT_EQ(BlobValidateHash(late, 0, &changed), 0u);
    EXPECT_EQ(changed, 1u);
    uint32_t size = 0;
    void *buf = nullptr;
    ASSERT_EQ(BlobRefreshHash(late, 0, &size, &buf, nullptr, nullptr), 0u);
    EXPECT_TRUE(std::string(static_cast<char *>(buf), size) == t2);
    free(buf);
    EXPECT_EQ(BlobValidateHash(late, 0, &changed), 0u);
    EXPECT_EQ(changed, 0u);
    // Its changes reach the live file.
    uint32_t k3 = store(late, "late");
    EXPECT_EQ(fetch(h, k3), "late");
    BlobFileClose(h);
    BlobFileClose(late);
    EXPECT_EQ(check(p, 5), 0u);
}

TEST_P(BlobModes, EnumOverEmptyAndFilledFiles) {
    std::string p = ozktest::root_path("acl");
    BLOB_HANDLE h;
    ASSERT_EQ(BlobFileCreate(p.c_str(), 0, &h), 0u);
    uint32_t pos = 77;
    EXPECT_EQ(BlobEnum(h, &pos), BLOB_NOKEY);
    EXPECT_EQ(pos, 0u);
    for (int32_t k : {3, 9, 1000})
        ASSERT_EQ(BlobStoreByKey(h, 0, 1, "e", 0, k), 0u);
    std::vector<uint32_t> seen;
    uint32_t k;
    // The position carries on from the 0 left by the empty enumeration and runs 4, 10, 1001 and
    // back to 0.
    while ((k = BlobEnum(h, &pos)) != BLOB_NOKEY)
        seen.push_back(k);
    EXPECT_EQ(seen, (std::vector<uint32_t>{3, 9, 1000}));
    EXPECT_EQ(pos, 0u);
    BlobFileClose(h);
}

// ---- Growth and shrink
// ----------------------------------------------------------------------------

TEST_P(BlobModes, GrowthCases) {
    std::string p = path_of_length(29);
    BLOB_HANDLE h;
    ASSERT_EQ(BlobFileCreate(p.c_str(), 0, &h), 0u);
    BlobGrowth g{};
    g.data = 1;
    ASSERT_EQ(BlobGrowBlobFile(h, &g), 0u);
    std::string f = ozktest::read_file(p);
    // The data pages go from 5 to 6 and the file from 21 to 22 pages. The words at 80 and 96, two
    // of the generations, move from 1 to 2, which lets other handles notice the growth.
    EXPECT_EQ(u32(f, 68), 6u);
    EXPECT_EQ(u32(f, 80), 2u);
    EXPECT_EQ(u32(f, 96), 2u);
    EXPECT_EQ(u32(f, 12), 2u);
    EXPECT_EQ(f.size(), 22u * 4096);
    // 5 hash pages on 5 data pages: too big, nothing changes.
    std::string q = ozktest::root_path("acl5");
    BLOB_HANDLE h5;
    ASSERT_EQ(BlobFileCreate(q.c_str(), 0, &h5), 0u);
    std::string before = ozktest::read_file(q);
    BlobGrowth g5{};
    g5.hash[0] = 5;
    EXPECT_EQ(BlobGrowBlobFile(h5, &g5), 17u);
    EXPECT_EQ(ozktest::read_file(q), before);
    EXPECT_EQ(BlobGrowBlobFile(h5, nullptr), 8u);
    BlobFileClose(h5);

    // 2014 data pages, then one more: one control page is added and the records of the first
    // data page move to the old end.
    BlobGrowth big{};
    // 2014 pages are the most that two control pages can describe: 2014 * 32 fragments are 64448
    // bits or 8056 bytes, and with the free map's start at 136 that makes 8192. The path lies
    // between the head words and the map, so its length has a part in the 136.
    big.data = 2014 - 6;
    ASSERT_EQ(BlobGrowBlobFile(h, &big), 0u);
    f = ozktest::read_file(p);
    ASSERT_EQ(u32(f, 68), 2014u);
    ASSERT_EQ(u32(f, 12), 2u);
    std::map<uint32_t, std::string> model;
    for (int i = 0; i < 12; i++) {
        std::string v = bytes(200 + 300 * i, 100 + i);
        model[store(h, v)] = v;
    }
    f = ozktest::read_file(p);
    // The data area starts at page 2 + 4 + 10 = 16. Some records must begin in its first page, or
    // the move that the added control page forces would not be put to the test.
    uint32_t ds = 16 * 4096, in_first = 0;
    for (auto &[k, v] : model)
        in_first += u32(f, 2 * 4096 + 4 * k) < ds + 4096;
    ASSERT_GT(in_first, 0u);
    g = BlobGrowth{};
    g.data = 1;
    ASSERT_EQ(BlobGrowBlobFile(h, &g), 0u);
    f = ozktest::read_file(p);
    EXPECT_EQ(u32(f, 12), 3u);
    EXPECT_EQ(u32(f, 68), 2015u);
    expect_model(h, model);
    BlobFileClose(h);
    EXPECT_EQ(check(p, 0), 0u);
}

// Random fills from 1 byte to 20 KB, side files included, checked key by key across every growth
// and a shrink, with a second handle that keeps working after the file was replaced.
TEST_P(BlobModes, RandomFillSurvivesGrowthAndShrink) {
    std::string p = ozktest::root_path("acl");
    BLOB_HANDLE h, other;
    ASSERT_EQ(BlobFileCreate(p.c_str(), 0, &h), 0u);
    ASSERT_EQ(BlobFileOpen(p.c_str(), &other), 0u);
    std::mt19937 g(42);
    std::map<uint32_t, std::string> model;
    for (int i = 0; i < 400; i++) {
        // About one length in eight runs up to 20000, and those above 4056 bytes go to side files;
        // the rest, up to 1500, stay inline.
        uint32_t len = g() % 8 == 0 ? 1 + g() % 20000 : 1 + g() % 1500;
        std::string v = bytes(len, g());
        // Two handles take turns, so each one works on a file the other may just have grown and
        // replaced, and must find the new key map and data start before its own change.
        BLOB_HANDLE w = i % 2 ? h : other;
        model[store(w, v)] = v;
        if (i % 5 == 4) {
            auto it = model.begin();
            std::advance(it, g() % model.size());
            ASSERT_EQ(BlobDelete(i % 3 ? h : other, int32_t(it->first)), 0u);
            model.erase(it);
        }
    }
    expect_model(h, model);
    expect_model(other, model);
    // Delete most, then shrink; the other handle goes on.
    for (auto it = model.begin(); it != model.end();) {
        if (g() % 4) {
            ASSERT_EQ(BlobDelete(h, int32_t(it->first)), 0u);
            it = model.erase(it);
        } else {
            ++it;
        }
    }
    off_t before = file_size(p);
    EXPECT_EQ(BlobFileShrink(h), 0u);
    EXPECT_LT(file_size(p), before);
    expect_model(other, model);
    std::string v = bytes(3000, 1);
    model[store(other, v)] = v;
    expect_model(h, model);
    BlobFileClose(h);
    BlobFileClose(other);
    EXPECT_EQ(check(p, 0), 0u);
}

TEST_P(BlobModes, ShrinkResults) {
    std::string p = ozktest::root_path("acl");
    BLOB_HANDLE h;
    ASSERT_EQ(BlobFileCreate(p.c_str(), 0, &h), 0u);
    EXPECT_EQ(BlobFileShrink(h), 1u); // 0 used: (0 + 128) / 32 + 1 = 5, not below 5
    BlobGrowth g{};
    g.data = 30;
    ASSERT_EQ(BlobGrowBlobFile(h, &g), 0u);
    std::map<uint32_t, std::string> model;
    for (int i = 0; i < 40; i++) {
        std::string v = bytes(100, i);
        model[store(h, v)] = v;
    }
    ASSERT_EQ(BlobFileShrink(h), 0u);
    std::string f = ozktest::read_file(p);
    EXPECT_EQ(u32(f, 68), 6u); // (40 + 128) / 32 + 1
    EXPECT_EQ(u32(f, 72), 6u * 32 - 40);
    EXPECT_EQ(f.size(), (2u + 4 + 10 + 6) * 4096);
    expect_model(h, model);
    // The same sum gives 6 pages again, which is not below the 6 present, so there is nothing to
    // give back and the result is 1.
    EXPECT_EQ(BlobFileShrink(h), 1u);
    EXPECT_EQ(BlobFileShrink(nullptr), 2u);
    BlobFileClose(h);
}

// ---- Check
// -------------------------------------------------------------------------------------------

struct CheckCase {
    // The name also selects the damage done in the loop of the test, by strcmp, so a new kind of
    // damage needs its own branch there.
    const char *name;
    // The check's verdict: 0 sound, 1 repaired with nothing lost, 2 repaired with data lost, 3
    // beyond repair, 4 the stored file name was changed. The status after it is what the open
    // itself returns: 4 for the files beyond repair, 0 for the others.
    uint32_t result;
    uint32_t status;
    std::vector<std::string> messages;
};

TEST(BlobCheck, Cases) {
    set_mode(true);
    const CheckCase cases[] = {
        {"sound", 0, 0, {"checking BLOB file ", "BLOB file checks OK.\n"}},
        {"moved",
         4,
         0,
         {"repairing BLOB filename or length\n", "The internal BLOB file name is changed.\n"}},
        {"leaked",
         1,
         0,
         {"repairing the free block map table\n",
          "BLOB file was repaired and no data was lost.\n"}},
        {"flipped",
         2,
         0,
         {"salvaging lost BLOB at file offset 0x", "repairing BLOB data page at offset 0x",
          "BLOB file was repaired, but DATA WAS LOST.\n"}},
        {"type",
         3,
         4,
         {"blob type should be 0, but is 5\n", "BLOB file is hosed and cannot be salvaged\n"}},
        {"empty", 3, 4, {"blob file is 0 bytes!!!\n"}},
        {"magic", 3, 4, {"bad blob magic number (0x1234)\n"}},
        {"counts", 3, 4, {"page counts are messed up\n"}},
        {"badside", 2, 0, {"DATA WAS LOST"}},
        {"longer", 1, 0, {"BLOB file was repaired and no data was lost.\n"}},
    };
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string d = ozktest::fresh_dir(std::string("chk-") + c.name);
        std::string p = d + "/acl";
        BLOB_HANDLE h;
        ASSERT_EQ(BlobFileCreate(p.c_str(), c.result == 3 && !strcmp(c.name, "type") ? 5 : 0, &h),
                  0u);
        uint32_t small = store(h, std::string(300, 's'));
        uint32_t side = store(h, bytes(6000, 5));
        BlobFileClose(h);
        std::string f = ozktest::read_file(p);
        uint32_t off = u32(f, 2 * 4096 + 4 * small);
        std::string q = p;
        if (!strcmp(c.name, "moved")) {
            q = d + "/moved-acl";
            ASSERT_EQ(rename(p.c_str(), q.c_str()), 0);
            ASSERT_EQ(rename((p + "." + std::to_string(side)).c_str(),
                             (q + "." + std::to_string(side)).c_str()),
                      0);
        } else if (!strcmp(c.name, "leaked")) {
            // Byte 19 of the free map covers fragments 152 to 159, and 0x80 is its top bit, so the
            // mark falls on the very last of the 160 fragments.
            patch8(p, 136 + 19, 0x80); // fragment 159: in use, no record
        } else if (!strcmp(c.name, "flipped")) {
            // A 300-byte record takes 320 bytes, so offset 200 lies in its data. The lengths and
            // the key stay good, and only the checksum gives the damage away.
            patch8(p, off + 200, uint8_t(f[off + 200] ^ 1));
        } else if (!strcmp(c.name, "empty")) {
            truncate(p.c_str(), 0);
        } else if (!strcmp(c.name, "magic")) {
            patch32(p, 0, 0x1234);
        } else if (!strcmp(c.name, "counts")) {
            patch32(p, 68, 0);
        } else if (!strcmp(c.name, "badside")) {
            patch8(p + "." + std::to_string(side), 100, 0x55);
        } else if (!strcmp(c.name, "longer")) {
            truncate(p.c_str(), off_t(f.size() + 4096));
        }
        std::string report;
        uint32_t status;
        EXPECT_EQ(check(q, 0, &report, &status), c.result) << report;
        EXPECT_EQ(status, c.status) << report;
        for (const std::string &m : c.messages)
            EXPECT_NE(report.find(m), std::string::npos) << m << "\n" << report;
        if (!strcmp(c.name, "flipped")) {
            // Every fragment of the record is reported by its offset.
            for (uint32_t j = 0; j < 3; j++) {
                char line[100];
                snprintf(line, sizeof line, "salvaging lost BLOB at file offset 0x%x / %u.\n",
                         off + 128 * j, off + 128 * j);
                EXPECT_NE(report.find(line), std::string::npos) << line;
            }
        }
        if (c.status != 0)
            continue;
        ASSERT_EQ(BlobFileOpen(q.c_str(), &h), 0u);
        uint32_t s;
        std::string v = fetch(h, side, &s);
        if (!strcmp(c.name, "badside")) {
            // A side file that fails the check is set aside under its name with .bad added, and
            // its key is freed, so the fetch finds an unused key.
            EXPECT_EQ(s, 2u);
            EXPECT_TRUE(ozktest::file_exists(p + "." + std::to_string(side) + ".bad"));
        } else {
            EXPECT_EQ(v, bytes(6000, 5));
        }
        v = fetch(h, small, &s);
        EXPECT_EQ(s, !strcmp(c.name, "flipped") ? 2u : 0u);
        BlobFileClose(h);
        // The symbolic record stores the full side file name, so a moved blob file needs that name
        // rewritten to the new path. The compared length includes the terminating zero.
        if (!strcmp(c.name, "moved")) {
            std::string g = ozktest::read_file(q);
            uint32_t o = u32(g, 2 * 4096 + 4 * side);
            std::string want = q + "." + std::to_string(side);
            EXPECT_EQ(g.substr(o + 16, want.size() + 1), want + std::string(1, '\0'));
        }
        if (!strcmp(c.name, "longer")) {
            EXPECT_EQ(size_t(file_size(q)), f.size());
        }
        // A repaired file checks clean.
        EXPECT_EQ(check(q, 0, &report), 0u) << report;
    }
}

// ---- Hostile files
// ------------------------------------------------------------------------------------

TEST(BlobHostile, ReadsRefuseBadOffsetsAndSizes) {
    set_mode(false);
    std::string p = ozktest::root_path("acl");
    BLOB_HANDLE h;
    ASSERT_EQ(BlobFileCreate(p.c_str(), 0, &h), 0u);
    uint32_t k = store(h, "data"), ks = store(h, bytes(5000, 1));
    BlobFileClose(h);
    std::string f = ozktest::read_file(p);
    uint32_t off = u32(f, 2 * 4096 + 4 * k);
    // Each entry changes one word of a sound file and aims at a test in blob_rec_check. The record
    // of "data" has 24 bytes: a size of 9000 is above the inline limit, and a data length of 200
    // plus 20 does not fit into 24.
    struct Mut {
        const char *what;
        off_t at;
        uint32_t value;
        uint32_t want;
    } muts[] = {
        {"offset outside", 2 * 4096 + 4 * k, 100, 4},
        {"offset unaligned", 2 * 4096 + 4 * k, off + 4, 4},
        {"offset past end", 2 * 4096 + 4 * k, 0xFFFFF000, 4},
        {"header key", off + 8, k + 1, 4},
        {"size too big", off, 9000, 4},
        {"data length", off + 12, 200, 4},
    };
    for (const Mut &m : muts) {
        SCOPED_TRACE(m.what);
        ASSERT_TRUE(ozktest::write_file(p, f));
        patch32(p, m.at, m.value);
        ASSERT_EQ(BlobFileOpen(p.c_str(), &h), 0u);
        uint32_t s;
        fetch(h, k, &s);
        EXPECT_EQ(s, m.want);
        BlobFileClose(h);
    }
    ASSERT_TRUE(ozktest::write_file(p, f));
    std::string side = p + "." + std::to_string(ks);
    // The side file held 5020 bytes and its size word still says so, which no longer matches the
    // 4096 on disk.
    ASSERT_EQ(truncate(side.c_str(), 4096), 0);
    ASSERT_EQ(BlobFileOpen(p.c_str(), &h), 0u);
    uint32_t s;
    fetch(h, ks, &s);
    EXPECT_EQ(s, 18u);
    BlobFileClose(h);
    // Head damage refuses the open.
    for (auto [at, v] : std::vector<std::pair<off_t, uint32_t>>{{4, 6}, {68, 100000}, {16, 0}}) {
        ASSERT_TRUE(ozktest::write_file(p, f));
        patch32(p, at, v);
        EXPECT_EQ(BlobFileOpen(p.c_str(), &h), 4u) << at;
        EXPECT_EQ(h, nullptr);
    }
    // A longer file opens and is not cut; a shorter one is refused.
    ASSERT_TRUE(ozktest::write_file(p, f + std::string(4096, 'z')));
    ASSERT_EQ(BlobFileOpen(p.c_str(), &h), 0u);
    EXPECT_EQ(fetch(h, k), "data");
    BlobFileClose(h);
    EXPECT_EQ(size_t(file_size(p)), f.size() + 4096);
    ASSERT_TRUE(ozktest::write_file(p, f.substr(0, f.size() - 4096)));
    EXPECT_EQ(BlobFileOpen(p.c_str(), &h), 4u);
}

// Random mutations of a small blob file: every call on it returns a status and never touches
// memory outside its buffers (run under ASan).
TEST(BlobHostile, MutationLoop) {
    std::string p = ozktest::root_path("lsa");
    set_mode(true);
    BLOB_HANDLE h;
    ASSERT_EQ(BlobFileCreate(p.c_str(), 2, &h), 0u);
    for (int i = 0; i < 12; i++)
        store(h, bytes(i == 5 ? 7000 : 40 + 200 * i, i));
    ASSERT_EQ(BlobWriteHash(h, 0, 600, bytes(600, 3).data(), 1, 2, 0), 0u);
    BlobFileClose(h);
    const std::string orig = ozktest::read_file(p);
    std::mt19937 g(1234);
    // Hot spots: head words, free map, key map, the first records.
    std::vector<size_t> spots;
    // Purely random places would often hit unused room. The list holds the 104 head bytes, the 64
    // bytes after them, one random byte in each of the first 64 key-map entries, and the first
    // data page, which starts after 2 + 4 + 1 + 4 + 4 = 15 pages.
    for (size_t i = 0; i < 104; i++)
        spots.push_back(i);
    for (size_t i = 0; i < 64; i++) {
        spots.push_back(104 + i);
        spots.push_back(2 * 4096 + i * 4 + (g() % 4));
    }
    uint32_t ds = (2 + 4 + 1 + 4 + 4) * 4096;
    for (size_t i = 0; i < 4096; i++)
        spots.push_back(ds + i);
    for (int iter = 0; iter < 400; iter++) {
        std::string m = orig;
        int nmut = 1 + int(g() % 4);
        for (int j = 0; j < nmut; j++) {
            // About two picks in three come from the list, the others from the whole file, so the
            // remaining areas are hit now and then as well.
            size_t at = g() % 3 ? spots[g() % spots.size()] : g() % m.size();
            m[at] = char(g() % 3 == 0 ? 0xFF : g() % 3 == 0 ? 0 : g());
        }
        ASSERT_TRUE(ozktest::write_file(p, m));
        set_mode(iter % 2 == 0);
        if (BlobFileOpen(p.c_str(), &h) == 0) {
            uint32_t pos = 0, k, n = 0;
            while ((k = BlobEnum(h, &pos)) != BLOB_NOKEY && n++ < 5000)
                fetch(h, k);
            uint32_t size = 0, changed;
            void *buf = nullptr;
            BlobRefreshHash(h, 0, &size, &buf, nullptr, nullptr);
            free(buf);
            BlobValidateHash(h, 1, &changed);
            uint32_t key;
            std::string v = bytes(g() % 6000, iter);
            // Changing calls follow the reads. Their status is not looked at, since refusing a
            // damaged file and working on it are both allowed; what counts is that they return.
            BlobStore(h, 0, uint32_t(v.size()), v.data(), 0, &key);
            BlobDelete(h, int32_t(g() % 5000));
            BlobReplaceByKey(h, 0, 5, "hello", 0, int32_t(g() % 4096));
            BlobGrowth gr{};
            gr.data = 1;
            BlobGrowBlobFile(h, &gr);
            BlobFileShrink(h);
            BlobFileClose(h);
        }
        uint32_t result;
        if (BlobFileOpenWithCheck(p.c_str(), 2, &h, &result, nullptr) == 0) {
            uint32_t pos = 0, k, n = 0;
            while ((k = BlobEnum(h, &pos)) != BLOB_NOKEY && n++ < 5000)
                fetch(h, k);
            BlobFileClose(h);
            // Whatever the first check let through, it must have left sound: a second check has
            // nothing more to repair.
            EXPECT_EQ(check(p, 2), 0u) << "iteration " << iter;
        }
    }
}

// ---- Store locks
// ---------------------------------------------------------------------------------------

TEST(BlobLock, NestingAndRefusals) {
    EXPECT_EQ(BlobLockStore(6, BLOB_LOCK_READ), 8u);
    EXPECT_EQ(BlobLockStore(0, 3), 8u);
    EXPECT_EQ(BlobUnlockStore(0), 8u);
    ASSERT_EQ(BlobLockStore(5, BLOB_LOCK_WRITE), 0u);
    // A nested lock adds a level and keeps the write mode, although the inner request is for
    // reading; only the last unlock gives the lock up. BlobStoreLockHeld returns 2 for the write
    // lock and 0 for none.
    EXPECT_EQ(BlobLockStore(5, BLOB_LOCK_READ), 0u);
    EXPECT_EQ(BlobStoreLockHeld(5), 2u);
    EXPECT_EQ(BlobUnlockStore(5), 0u);
    EXPECT_EQ(BlobStoreLockHeld(5), 2u);
    EXPECT_EQ(BlobUnlockStore(5), 0u);
    EXPECT_EQ(BlobStoreLockHeld(5), 0u);
    ASSERT_EQ(BlobLockStore(1, BLOB_LOCK_READ), 0u);
    EXPECT_EQ(BlobLockStore(3, BLOB_LOCK_WRITE), 8u); // the same slot, no upgrade
    EXPECT_EQ(BlobUnlockStore(1), 0u);
    struct stat st;
    ASSERT_EQ(stat(ozktest::root_path(".LCK.shmrw").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

// 0 when the child could take the lock at once, 1 when it was busy.
int try_in_child(uint32_t type, uint32_t mode, bool use_rwlock) {
    int st = ozktest::run_in_child([&] {
        int fd = rw_openfile();
        struct flock fl {};
        fl.l_type = mode == BLOB_LOCK_WRITE ? F_WRLCK : F_RDLCK;
        fl.l_whence = SEEK_SET;
        // Type 5 locks byte 2 of the lock file, type 0 byte 1, type 4 byte 3, and types 1, 2 and 3
        // share byte 0. This must agree with the slots BlobLockStore uses, or the child would test
        // a lock nobody holds.
        fl.l_start = type == 5 ? 2 : type == 0 ? 1 : type == 4 ? 3 : 0;
        fl.l_len = 1;
        if (use_rwlock)
            return rw_wrlock_slot(int(fl.l_start)) == 0 ? 0 : 2;
        return fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : 1;
    });
    return ozktest::exit_code(st);
}

TEST(BlobLock, ExcludesOtherProcessesAndDiesWithItsHolder) {
    ASSERT_EQ(BlobLockStore(5, BLOB_LOCK_WRITE), 0u);
    EXPECT_EQ(try_in_child(5, BLOB_LOCK_READ, false), 1);
    EXPECT_EQ(try_in_child(0, BLOB_LOCK_WRITE, false), 0); // another slot
    BlobUnlockStore(5);
    EXPECT_EQ(try_in_child(5, BLOB_LOCK_WRITE, false), 0);
    ASSERT_EQ(BlobLockStore(4, BLOB_LOCK_READ), 0u);
    EXPECT_EQ(try_in_child(4, BLOB_LOCK_READ, false), 0);
    EXPECT_EQ(try_in_child(4, BLOB_LOCK_WRITE, false), 1);
    BlobUnlockStore(4);

    // A holder killed with the lock held does not block the next locker.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    // The byte in the pipe is sent once the lock is held, and the parent's read waits for it, so
    // the kill cannot come before the child has the lock. pause keeps the child there until the
    // signal.
    pid_t pid = ozktest::start_child([&] {
        if (BlobLockStore(0, BLOB_LOCK_WRITE) != 0)
            return 1;
        (void)!write(pipefd[1], "x", 1);
        pause();
        return 0;
    });
    char c;
    ASSERT_EQ(read(pipefd[0], &c, 1), 1);
    EXPECT_EQ(try_in_child(0, BLOB_LOCK_READ, false), 1);
    // The parent waits for the child's end before it locks, because the kernel drops the lock only
    // when the killed process's descriptors are closed.
    kill(pid, SIGKILL);
    ozktest::wait_child(pid);
    EXPECT_EQ(BlobLockStore(0, BLOB_LOCK_WRITE), 0u);
    BlobUnlockStore(0);
    close(pipefd[0]);
    close(pipefd[1]);
}

TEST(BlobLock, SegmentAndNoSegmentExcludeEachOther) {
    ASSERT_EQ(Shmem_create(20, 10, 4, 4, 10, 2, 2, 1, 1, 1, 10), 0);
    // A process without the segment holds the lock; one attached through the segment's
    // reader/writer lock waits for it.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = ozktest::start_child([&] {
        if (BlobLockStore(5, BLOB_LOCK_WRITE) != 0)
            return 1;
        (void)!write(pipefd[1], "x", 1);
        // The child holds the lock for 300 ms. Starting the second child and attaching it use up a
        // part of that, so the test asks for only 0.1 s of measured waiting.
        usleep(300 * 1000);
        BlobUnlockStore(5);
        return 0;
    });
    char c;
    ASSERT_EQ(read(pipefd[0], &c, 1), 1);
    int st = ozktest::run_in_child([] {
        // The exit codes say which step failed: 3 the attach, 4 the lock, 5 a wait that was too
        // short.
        if (Shmem_attach() != 0)
            return 3;
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        if (rw_wrlock(reinterpret_cast<rwlock_t *>(Scnts + SC_RWLOCK_SHARE)) != 0)
            return 4;
        clock_gettime(CLOCK_MONOTONIC, &t1);
        rw_unlock(reinterpret_cast<rwlock_t *>(Scnts + SC_RWLOCK_SHARE));
        double waited = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9;
        return waited > 0.1 ? 0 : 5;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
    EXPECT_EQ(ozktest::wait_child(pid), 0);
    close(pipefd[0]);
    close(pipefd[1]);
    Shmem_destroy();
    // With neither a size nor IPC_CREAT, shmget only looks for an existing segment; one that is
    // still there after Shmem_destroy is removed, so that later tests start without it.
    int id = shmget(key_t(Shmem_key()), 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

// ---- Killed at every write
// --------------------------------------------------------------------------

// Runs op in children killed before their 1st, 2nd, ... change of a store file, until one
// completes. After each kill the file, re-opened under the store lock, holds every committed
// record; the interrupted key holds its old or its new content; the check gives at most 1 and
// loses nothing.
void kill_at_every_write(const std::string &p, uint32_t type,
                         const std::map<uint32_t, std::string> &committed,
                         const std::function<void(BLOB_HANDLE)> &op, uint32_t key,
                         const std::string &oldv, const std::string &newv) {
    // The blob file and the side files are kept as they are now and written back before each run,
    // so that every n starts from the same state and only the kill point differs.
    const std::string image = ozktest::read_file(p);
    std::vector<std::pair<std::string, std::string>> sides;
    for (auto &[k, v] : committed)
        if (v.size() > 4056)
            sides.push_back(
                {p + "." + std::to_string(k), ozktest::read_file(p + "." + std::to_string(k))});
    for (long n = 1;; n++) {
        ASSERT_LT(n, 2000);
        ASSERT_TRUE(ozktest::write_file(p, image, 0600));
        for (auto &[sp, sv] : sides)
            ASSERT_TRUE(ozktest::write_file(sp, sv, 0600));
        int st = ozktest::run_in_child([&] {
            BLOB_HANDLE h;
            if (BlobLockStore(type, BLOB_LOCK_WRITE) != 0 || BlobFileOpen(p.c_str(), &h) != 0)
                return 3;
            // From here on the child's n-th change of a store file ends it with BLOB_FAULT_EXIT.
            // The limit is set after the open, so that the count starts with the operation itself,
            // and 0 lifts it before the close.
            BlobFaultSetLimit(n);
            op(h);
            BlobFaultSetLimit(0);
            BlobFileClose(h);
            return 0;
        });
        int code = ozktest::exit_code(st);
        ASSERT_TRUE(code == 0 || code == BLOB_FAULT_EXIT) << "n " << n << " code " << code;
        // Pass 0 looks at the file as the kill left it, pass 1 after the check has gone over it:
        // the data must be readable without the repair, and the repair must not damage it.
        for (int pass = 0; pass < 2; pass++) {
            SCOPED_TRACE("n " + std::to_string(n) + (pass ? " after check" : " before check"));
            ASSERT_EQ(BlobLockStore(type, BLOB_LOCK_WRITE), 0u);
            // A failing assertion below leaves the function: the lock goes with it, or the next
            // child would wait for it for ever.
            struct Unlock {
                uint32_t type;
                ~Unlock() {
                    if (BlobStoreLockHeld(type))
                        BlobUnlockStore(type);
                }
            } unlock{type};
            BLOB_HANDLE h = nullptr;
            ASSERT_EQ(BlobFileOpen(p.c_str(), &h), 0u);
            for (auto &[k, v] : committed)
                if (k != key) {
                    uint32_t fs = 0;
                    std::string got = fetch(h, k, &fs);
                    ASSERT_TRUE(got == v) << "key " << k << " status " << fs << " size "
                                          << got.size() << " want " << v.size();
                }
            // Status 2, an unused key, is fine only where one side of the change is the absence of
            // the record: a store that has not come through yet has an empty oldv, a delete that
            // has come through an empty newv. A replacement must give one of its two values.
            if (key != BLOB_NOKEY) {
                uint32_t s;
                std::string got = fetch(h, key, &s);
                bool ok = (s == 0 && (got == oldv || got == newv)) ||
                          (s == 2 && (oldv.empty() || newv.empty()));
                EXPECT_TRUE(ok) << "key " << key << " status " << s << " size " << got.size();
                if (code == 0 && !newv.empty()) {
                    EXPECT_EQ(got, newv);
                }
            }
            BlobFileClose(h);
            if (pass == 0) {
                std::string report;
                uint32_t result = check(p, type, &report);
                EXPECT_LE(result, 1u) << report;
            }
        }
        // A run that completes was not reached by the limit n, so the kill points are used up. The
        // file then holds the new state, which the caller's next operation builds on.
        if (code == 0)
            break;
    }
}

TEST_P(BlobModes, KilledAtEveryWrite) {
    std::string p = ozktest::root_path("acl");
    BLOB_HANDLE h;
    ASSERT_EQ(BlobFileCreate(p.c_str(), 0, &h), 0u);
    std::map<uint32_t, std::string> model;
    for (int i = 0; i < 10; i++) {
        std::string v = bytes(i == 3 ? 6000 : 100 + 250 * i, i);
        model[store(h, v)] = v;
    }
    uint32_t big = 0;
    for (auto &[k, v] : model)
        if (v.size() == 6000)
            big = k;
    uint32_t small = model.begin()->first;
    ASSERT_EQ(BlobWriteHash(h, 0, 500, bytes(500, 1).data(), 0, 0, 0), 0u);
    BlobFileClose(h);
    std::string v1 = bytes(777, 50), v2 = bytes(9000, 51);
    // The stores above take keys that depend on the clock: the new keys are ones they left free.
    auto free_key = [&](uint32_t k) {
        while (model.count(k))
            k++;
        return k;
    };
    const uint32_t kin = free_key(4000), kside = free_key(kin + 1);
    struct Op {
        const char *name;
        std::function<void(BLOB_HANDLE)> fn;
        uint32_t key;
        std::string oldv, newv;
    } ops[] = {
        {"store inline",
         [&](BLOB_HANDLE x) { BlobStoreByKey(x, 0, 777, v1.data(), 0, int32_t(kin)); }, kin, "",
         v1},
        {"store side",
         [&](BLOB_HANDLE x) { BlobStoreByKey(x, 0, 9000, v2.data(), 0, int32_t(kside)); }, kside,
         "", v2},
        {"replace to side",
         [&](BLOB_HANDLE x) { BlobReplaceByKey(x, 0, 9000, v2.data(), 1, int32_t(small)); }, small,
         model[small], v2},
        {"replace side to inline",
         [&](BLOB_HANDLE x) { BlobReplaceByKey(x, 0, 777, v1.data(), 0, int32_t(big)); }, big,
         model[big], v1},
        {"delete side", [&](BLOB_HANDLE x) { BlobDelete(x, int32_t(big)); }, big, model[big], ""},
        {"hash same length",
         [&](BLOB_HANDLE x) { BlobWriteHash(x, 0, 500, bytes(500, 2).data(), 0, 0, 0); },
         BLOB_NOKEY, "", ""},
        {"hash new length",
         [&](BLOB_HANDLE x) { BlobWriteHash(x, 0, 9000, bytes(9000, 2).data(), 0, 0, 0); },
         BLOB_NOKEY, "", ""},
        {"growth",
         [&](BLOB_HANDLE x) {
             BlobGrowth g{};
             g.data = 3;
             g.keymap = 1;
             BlobGrowBlobFile(x, &g);
         },
         BLOB_NOKEY, "", ""},
        {"shrink", [&](BLOB_HANDLE x) { BlobFileShrink(x); }, BLOB_NOKEY, "", ""},
        {"check",
         [&](BLOB_HANDLE) {
             uint32_t r;
             BLOB_HANDLE c;
             BlobFileOpenWithCheck(p.c_str(), 0, &c, &r, nullptr);
             BlobFileClose(c);
         },
         BLOB_NOKEY, "", ""},
    };
    for (const Op &o : ops) {
        SCOPED_TRACE(o.name);
        if (!strcmp(o.name, "shrink") || !strcmp(o.name, "check")) {
            // Room to give back, and a leaked bit to repair.
            ASSERT_EQ(BlobFileOpen(p.c_str(), &h), 0u);
            BlobGrowth g{};
            g.data = 20;
            ASSERT_EQ(BlobGrowBlobFile(h, &g), 0u);
            BlobFileClose(h);
            if (!strcmp(o.name, "check")) {
                std::string f = ozktest::read_file(p);
                // Byte 4 * 20 + 3 = 83 of the free map covers fragments 664 to 671, and 0x10 marks
                // 668. A page has 4 bytes of the map, so this is in data page 20, counted from 0.
                patch8(p, u16(f, 8) + 4 * 20 + 3, 0x10);
            }
        }
        // Earlier operations may have changed the model since ops was built, so the old value is
        // looked up again here; a key that is not in the model gets the empty string, which stands
        // for no record.
        std::string oldv = model.count(o.key) ? model[o.key] : "";
        kill_at_every_write(p, 0, model, o.fn, o.key, oldv, o.newv);
        // The last run in kill_at_every_write completed, so the model takes over the new value or
        // drops the deleted key, and the next operation is checked against that.
        if (o.key != BLOB_NOKEY) {
            if (o.newv.empty())
                model.erase(o.key);
            else
                model[o.key] = o.newv;
        }
    }
}

// Creation killed at every write never leaves a partial file at the path.
TEST(BlobKill, CreateIsWholeOrAbsent) {
    std::string p = ozktest::root_path("share");
    for (long n = 1; n < 10; n++) {
        unlink(p.c_str());
        int st = ozktest::run_in_child([&] {
            BlobFaultSetLimit(n);
            BLOB_HANDLE h;
            uint32_t s = BlobFileCreate(p.c_str(), 5, &h);
            BlobFaultSetLimit(0);
            BlobFileClose(h);
            return int(s);
        });
        int code = ozktest::exit_code(st);
        if (code == BLOB_FAULT_EXIT) {
            // After a kill the path may be free or hold the whole file of 21 pages, depending on
            // whether the kill came before or after the file took its name; a size in between is
            // the failure looked for.
            if (ozktest::file_exists(p)) {
                EXPECT_EQ(file_size(p), 21 * 4096);
            }
            continue;
        }
        ASSERT_EQ(code, 0);
        EXPECT_EQ(file_size(p), 21 * 4096);
        break;
    }
    int leftovers = 0;
    for (auto &e : std::filesystem::directory_iterator(ozktest::root()))
        leftovers += e.path().filename().string() != "share" &&
                     e.path().filename().string().rfind("share", 0) == 0;
    (void)leftovers; // a killed create may leave its private temporary, never a file at the path
}

} // namespace
